/*
 * Builds a centroid-linkage dendrogram by merging the two closest clusters n - 1 times. Each
 * waiting node except the lowest keeps one candidate, its nearest lower-numbered node, and a heap
 * orders the nodes by that distance. A candidate that has since been merged is replaced only when
 * its owner reaches the top of the heap. Distances are computed from coordinates when needed, so
 * memory grows with n * dim instead of n squared. The exported function checks the arguments and
 * turns exceptions into status codes.
 */
#include "FastClusterWrapper/FastClusterWrapper.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// A squared distance that is NaN: the dendrogram is undefined.
struct nan_error : std::exception {};

// Node numbers reach 2n - 2, which a 32-bit integer cannot hold for every n below 2^31.
using Node = std::int64_t;

// Centroids and member counts of every node: input rows below n, merged clusters from n on.
class CentroidDissimilarity {
public:
    // `rows` is kept as a pointer and must outlive this object. n = 4 makes nodes 0 to 6, of which
    // 4 to 6 have their centroids in `merged_`.
    CentroidDissimilarity(const double* rows, Node n, std::size_t dim)
        : rows_(rows), n_(n), dim_(dim), merged_(static_cast<std::size_t>(n - 1) * dim, 0.0),
          members_(2 * static_cast<std::size_t>(n) - 1, 0) {
        for (Node i = 0; i < n; ++i) members_[i] = 1;
    }

    // Squared Euclidean distance between the centroids of a and b, in eight interleaved partial
    // sums that the compiler keeps in vector registers (a serial sum is bound by the adder's latency).
    double distance(Node a, Node b) const {
        const double* x = centroid(a);
        const double* y = centroid(b);
        constexpr std::size_t lanes = 8;
        double partial[lanes] = {};
        std::size_t d = 0;
        for (; d + lanes <= dim_; d += lanes) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const double difference = x[d + lane] - y[d + lane];
                partial[lane] += difference * difference;
            }
        }
        // The dimensions left over: with dim 19 the blocks cover 0 to 15 and this loop adds 16 to
        // 18.
        for (; d < dim_; ++d) {
            const double difference = x[d] - y[d];
            partial[0] += difference * difference;
        }
        double sum = 0;
        for (const double value : partial) sum += value;
        // One check is enough, since a NaN from one coordinate survives the later additions.
        // Infinities of equal sign also give NaN, while an overflow to infinity passes.
        if (std::isnan(sum)) throw nan_error();
        return sum;
    }

    // Weights each centroid by its members: sizes 2 and 1 at coordinates 1 and 4 give (2 * 1 + 1 *
    // 4) / 3 = 2.
    void merge(Node a, Node b, Node into) {
        const double ma = static_cast<double>(members_[a]);
        const double mb = static_cast<double>(members_[b]);
        const double* x = centroid(a);
        const double* y = centroid(b);
        double* target = &merged_[static_cast<std::size_t>(into - n_) * dim_];
        for (std::size_t d = 0; d < dim_; ++d) target[d] = (ma * x[d] + mb * y[d]) / (ma + mb);
        members_[into] = members_[a] + members_[b];
    }

private:
    const double* centroid(Node node) const {
        return node < n_ ? rows_ + static_cast<std::size_t>(node) * dim_
                         : &merged_[static_cast<std::size_t>(node - n_) * dim_];
    }

    const double* rows_;
    Node n_;
    std::size_t dim_;
    std::vector<double> merged_;
    std::vector<std::int64_t> members_;
};

// The nodes still to be merged, in increasing order; nodes not yet created sit at the end.
class ActiveNodes {
public:
    // The extra slot makes `count` the end mark the last node points to. Every link is at least 1,
    // which leaves 0 free to mean removed.
    explicit ActiveNodes(Node count) : successor_(static_cast<std::size_t>(count) + 1), predecessor_(successor_.size()) {
        for (Node k = 0; k < count; ++k) {
            successor_[k] = k + 1;
            predecessor_[k + 1] = k;
        }
    }

    Node start() const { return start_; }
    Node successor(Node node) const { return successor_[node]; }
    bool isActive(Node node) const { return successor_[node] != 0; }

    void remove(Node node) {
        if (node == start_) {
            // The new start's predecessor still names the removed node, but a start's predecessor
            // is not read.
            start_ = successor_[node];
        } else {
            successor_[predecessor_[node]] = successor_[node];
            predecessor_[successor_[node]] = predecessor_[node];
        }
        successor_[node] = 0;
    }

private:
    std::vector<Node> successor_;
    std::vector<Node> predecessor_;
    Node start_ = 0;
};

// Indexed min-heap of nodes keyed by their neighbour distances (which the caller owns).
class binary_min_heap {
public:
    binary_min_heap(const std::vector<double>& keys, Node first, Node count)
        : keys_(keys), heap_(count), position_(keys.size() + 1, 0), size_(count) {
        for (Node p = 0; p < count; ++p) {
            heap_[p] = first + p;
            position_[first + p] = p;
        }
        // Starts at the last parent. A count of 1 gives -1, so the signed type is what skips the
        // loop.
        for (Node p = count / 2 - 1; p >= 0; --p) siftDown(p);
    }

    Node top() const { return heap_[0]; }

    // After the key of `node` grew.
    void keyIncreased(Node node) { siftDown(position_[node]); }

    void remove(Node node) {
        const Node p = position_[node];
        // The last node fills the gap. Coming from another branch, it may have a smaller key than
        // the removed node, so it can have to move either way. `keys_[node]` must still be the key
        // the heap was ordered by.
        --size_;
        if (p == size_) return;
        const double removedKey = keys_[node];
        heap_[p] = heap_[size_];
        position_[heap_[p]] = p;
        if (keys_[heap_[p]] <= removedKey) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }

    // `replacement` takes the place of `old`; its key is already stored, `oldKey` is old's.
    void replace(Node old, Node replacement, double oldKey) {
        const Node p = position_[old];
        heap_[p] = replacement;
        position_[replacement] = p;
        if (keys_[replacement] <= oldKey) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }

private:
    double key(Node p) const { return keys_[heap_[p]]; }

    void swap(Node p, Node q) {
        std::swap(heap_[p], heap_[q]);
        position_[heap_[p]] = p;
        position_[heap_[q]] = q;
    }

    void siftDown(Node p) {
        for (;;) {
            const Node l = 2 * p + 1;
            if (l >= size_) return;
            const Node r = l + 1;
            Node next;
            // If the left child is not smaller, only the right one can be. Otherwise the smaller
            // child moves up, or it would end below its larger sibling.
            if (key(l) >= key(p)) {
                if (r >= size_ || key(r) >= key(p)) return;
                next = r;
            } else {
                next = (r < size_ && key(r) < key(l)) ? r : l;
            }
            swap(p, next);
            p = next;
        }
    }

    void siftUp(Node p) {
        while (p > 0) {
            const Node parent = (p - 1) / 2;
            if (!(key(p) < key(parent))) return;
            swap(p, parent);
            p = parent;
        }
    }

    const std::vector<double>& keys_;
    std::vector<Node> heap_;
    std::vector<Node> position_;
    Node size_;
};

// `distance` stays squared until the output, as the root does not change which pair is closest.
struct Merge {
    Node a;
    Node b;
    double distance;
};

// Needs n >= 2, since the heap starts with nodes 1 to n - 1. Z is written only after the last
// merge, so an exception leaves it untouched.
void centroidLinkage(const double* X, Node n, std::size_t dim, double* Z) {
    CentroidDissimilarity dissimilarity(X, n, dim);
    const Node nodeCount = 2 * n - 1;
    std::vector<Node> neighbour(nodeCount, 0);
    std::vector<double> neighbourDistance(nodeCount, 0.0);
    ActiveNodes active(nodeCount);

    for (Node i = 1; i < n; ++i) {
        // If every distance is infinite, no comparison succeeds and node 0 stays the neighbour.
        double best = std::numeric_limits<double>::infinity();
        Node bestNode = 0;
        for (Node j = 0; j < i; ++j) {
            const double d = dissimilarity.distance(i, j);
            if (d < best) {
                best = d;
                bestNode = j;
            }
        }
        neighbour[i] = bestNode;
        neighbourDistance[i] = best;
    }
    binary_min_heap heap(neighbourDistance, 1, n - 1);

    std::vector<Merge> merges;
    merges.reserve(static_cast<std::size_t>(n) - 1);
    for (Node i = n; i <= 2 * n - 2; ++i) {
        Node a = heap.top();
        // A stored distance never exceeds the current one: nodes below `a` can only disappear, as
        // merged clusters get higher numbers. So if the top node's neighbour is still active, no
        // pair is closer. Otherwise the search is repeated, the key stays or grows, and another
        // node may reach the top.
        while (!active.isActive(neighbour[a])) {
            Node s = active.start();
            Node best = s;
            double bestDistance = dissimilarity.distance(a, s);
            for (Node j = active.successor(s); j < a; j = active.successor(j)) {
                const double d = dissimilarity.distance(a, j);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = j;
                }
            }
            neighbour[a] = best;
            neighbourDistance[a] = bestDistance;
            heap.keyIncreased(a);
            a = heap.top();
        }
        const Node b = neighbour[a];
        active.remove(a);
        active.remove(b);
        merges.push_back({a, b, neighbourDistance[a]});
        // The last merge leaves nothing to compare a new cluster with: for n = 3, i = 3 goes on
        // and i = 4 stops here.
        if (i == 2 * n - 2) break;

        dissimilarity.merge(a, b, i);
        const Node s = active.start();
        Node best = s;
        double bestDistance = dissimilarity.distance(s, i);
        for (Node j = active.successor(s); j < i; j = active.successor(j)) {
            const double d = dissimilarity.distance(j, i);
            if (d < bestDistance) {
                bestDistance = d;
                best = j;
            }
        }
        neighbour[i] = best;
        neighbourDistance[i] = bestDistance;
        // The lowest active node has no lower neighbour and stays out of the heap. With 0 to 3
        // active, merging 3 and 0 makes 1 the lowest, so 1 leaves; merging 3 and 2 keeps 0 the
        // lowest, so 2 leaves.
        heap.remove(b > s ? b : s);
        heap.replace(a, i, neighbourDistance[a]);
    }

    // Centroid distances can fall from one merge to the next. Sorting the rows by distance would
    // break the node numbers, which follow merge order.
    for (std::size_t r = 0; r < merges.size(); ++r) {
        const auto [a, b, distance] = merges[r];
        // For n = 4, node 5 is row 1 and its size is Z[7], already written because a cluster is
        // made before it is merged.
        const auto size = [&](Node x) { return x < n ? 1.0 : Z[4 * static_cast<std::size_t>(x - n) + 3]; };
        double* row = Z + 4 * r;
        row[0] = a < b ? a : b;
        row[1] = a < b ? b : a;
        row[2] = std::sqrt(distance);
        row[3] = size(a) + size(b);
    }
}

}  // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* X, size_t n, size_t dim, double* Z,
                                                        size_t zLen) {
    constexpr size_t limit = size_t{1} << 31;
    if (X == nullptr || Z == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    // Below these limits neither 4 * n - 4 nor the centroid buffer's element count can wrap a
    // 64-bit size_t.
    if (n >= limit || dim >= limit) return 2;
    if (zLen < 4 * n - 4) return 3;
    if (n == 1) return 0;
    try {
        centroidLinkage(X, static_cast<Node>(n), dim, Z);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::length_error&) {
        // Centroid rows beyond the largest buffer there can be: memory is exhausted all the same.
        return 4;
    } catch (const std::exception&) {
        // `nan_error` ends here. The memory handlers must stay ahead, since their types also
        // derive from std::exception and the first match wins.
        return 5;
    } catch (...) {
        return 255;
    }
}
