/*
 * Splits text into vocabulary pieces by finding the segmentation with the highest total score. The
 * constructor sorts the parsed pieces by text, grows a trie from them, packs the child links into
 * one edge array and finally looks up the byte pieces through the finished trie. Encoding marks
 * spaces with the meta symbol, searches forward over the scalars while walking the trie, then
 * follows the back pointers from the end and spells unknown scalars as byte pieces. The index is
 * filled completely before it is stored as const, which is what lets copies and threads share it
 * without a lock.
 */
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

constexpr char32_t metaSymbol = U'\u2581';

}  // namespace

// A binary search, correct only while the edges of a node are contiguous and ascend by scalar, as
// the constructor lays them out.
std::int32_t SentencePieceTokenizer::Index::child(std::int32_t node, char32_t scalar) const {
    const auto first = edges.begin() + nodes[node].firstEdge;
    const auto last = first + nodes[node].edgeCount;
    const auto found = std::lower_bound(first, last, scalar, [](const Edge& edge, char32_t value) { return edge.scalar < value; });
    return found != last && found->scalar == scalar ? found->child : -1;
}

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData) {
    auto index = std::make_shared<Index>();
    index->pieces = SentencePieceProto::parse(modelData);

    // The texts in sorted order share each prefix with the one before, so the trie grows by
    // appending nodes, and each node's children come in increasing order of their scalars.
    std::vector<std::pair<std::u32string, std::int32_t>> texts;
    texts.reserve(index->pieces.size());
    // Starting from 0 keeps positive scores from raising the unknown score: a lowest score of
    // -12.5 gives -22.5, and a vocabulary with no negative score gives -10.
    float lowestScore = 0;
    for (std::size_t id = 0; id < index->pieces.size(); ++id) {
        const auto& piece = index->pieces[id];
        texts.emplace_back(platform::foundation::unicodeScalars(piece.piece), static_cast<std::int32_t>(id));
        index->maxPieceLength = std::max(index->maxPieceLength, static_cast<int>(texts.back().first.size()));
        if (piece.score < lowestScore) lowestScore = piece.score;
    }
    index->unknownScore = lowestScore - 10;
    // Stable, so that of two equal texts the later piece is inserted last and keeps its id.
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // A trie node as it is created. Its position in the list is its node number, shared with ids
    // and later with the index's nodes; entry 0 is the root, which has no parent.
    struct Created {
        std::int32_t parent;
        char32_t scalar;
    };
    std::vector<Created> created(1, {-1, 0});
    std::vector<std::int32_t> ids(1, -1);
    std::vector<std::int32_t> path(1, 0);  // the nodes along the previous text, root first
    const std::u32string* previous = nullptr;
    for (const auto& [scalars, id] : texts) {
        std::size_t shared = 0;
        if (previous) {
            while (shared < scalars.size() && shared < previous->size() && scalars[shared] == (*previous)[shared]) ++shared;
        }
        // Cuts the path back to the shared prefix. After "ab", the text "ac" shares one scalar, so
        // the path keeps the root and the node for "a", and a single node is added for "c".
        path.resize(shared + 1);
        for (auto at = shared; at < scalars.size(); ++at) {
            created.push_back({path.back(), scalars[at]});
            ids.push_back(-1);
            path.push_back(static_cast<std::int32_t>(created.size() - 1));
        }
        // An empty text would put its id on the root, which the search never reads, since it looks
        // at a node only after taking a step.
        ids[static_cast<std::size_t>(path.back())] = id;
        previous = &scalars;
    }

    index->nodes.resize(created.size());
    // Counts the children of each node; the running sum below turns the counts into start
    // positions. Counts of 2, 1 and 0 give first edges 0, 2 and 3.
    for (std::size_t node = 1; node < created.size(); ++node) ++index->nodes[static_cast<std::size_t>(created[node].parent)].edgeCount;
    std::int32_t firstEdge = 0;
    for (std::size_t node = 0; node < created.size(); ++node) {
        index->nodes[node].firstEdge = firstEdge;
        index->nodes[node].id = ids[node];
        firstEdge += index->nodes[node].edgeCount;
    }
    // Each node but the root is reached by exactly one edge.
    index->edges.resize(created.size() - 1);
    std::vector<std::int32_t> filled(created.size(), 0);
    for (std::size_t node = 1; node < created.size(); ++node) {
        const auto parent = static_cast<std::size_t>(created[node].parent);
        // Nodes are placed in creation order, in which siblings ascend by scalar, so each slice
        // comes out sorted as child requires.
        index->edges[static_cast<std::size_t>(index->nodes[parent].firstEdge + filled[parent]++)] = {created[node].scalar, static_cast<std::int32_t>(node)};
    }
    // Must follow the filling of nodes and edges, because find walks them. The hex digits are
    // upper case: byte 10 looks for "<0x0A>". A missing byte piece is stored as -1.
    for (int byte = 0; byte < 256; ++byte) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", byte);
        index->byteIds[byte] = index->find(text);
    }
    index_ = std::move(index);
}

std::int32_t SentencePieceTokenizer::Index::find(std::string_view text) const {
    std::int32_t node = 0;
    for (const auto scalar : platform::foundation::unicodeScalars(text)) {
        node = child(node, scalar);
        if (node < 0) return -1;
    }
    // A text that is only a prefix of longer pieces ends on a node whose id is -1, so it counts as
    // not found.
    return nodes[node].id;
}

std::optional<int> SentencePieceTokenizer::pieceToId(std::string_view text) const {
    const auto id = index_->find(text);
    return id < 0 ? std::nullopt : std::optional<int>(id);
}

std::optional<int> SentencePieceTokenizer::byteToId(std::uint8_t byte) const {
    const auto id = index_->byteIds[byte];
    return id < 0 ? std::nullopt : std::optional<int>(id);
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    // The text gets a leading meta symbol, so its first word matches the same pieces as a word
    // after a space. A text that already begins with a space therefore starts with two.
    std::u32string scalars(1, metaSymbol);
    for (const auto scalar : platform::foundation::unicodeScalars(text)) scalars.push_back(scalar == U' ' ? metaSymbol : scalar);
    return viterbiDecode(scalars);
}

// best[i] is the top score for the first i scalars and back[i] the last step that reached it.
// Steps only lead forward, so best[start] is final when the loop gets there. With pieces "a" at
// -1, "b" at -2 and "ab" at -2.5, the scalars "ab" reach -2.5 in one step, and the split at -3
// does not replace it.
std::vector<int> SentencePieceTokenizer::viterbiDecode(std::u32string_view scalars) const {
    constexpr std::int32_t unknown = -1;
    const auto n = scalars.size();
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    struct Step {
        std::int32_t id = unknown;
        std::int32_t start = -1;
    };
    std::vector<Step> back(n + 1);
    best[0] = 0;
    const auto& index = *index_;
    for (std::size_t start = 0; start < n; ++start) {
        bool singleScalarPiece = false;
        std::int32_t node = 0;
        for (std::size_t end = start + 1; end <= n; ++end) {
            node = index.child(node, scalars[end - 1]);
            if (node < 0) break;
            const auto id = index.nodes[node].id;
            // This node is only a prefix of longer pieces, so the walk goes on.
            if (id < 0) continue;
            if (end == start + 1) singleScalarPiece = true;
            const auto candidate = best[start] + index.pieces[id].score;
            // Strictly greater, so a tie keeps the step found first, the one with the earlier
            // start and thus the longer last piece.
            if (candidate > best[end]) {
                best[end] = candidate;
                back[end] = {id, static_cast<std::int32_t>(start)};
            }
        }
        // The unknown step is offered wherever no one-scalar piece fits, even if longer pieces
        // matched, so with finite scores each position stays reachable.
        if (!singleScalarPiece) {
            const auto candidate = best[start] + index.unknownScore;
            if (candidate > best[start + 1]) {
                best[start + 1] = candidate;
                back[start + 1] = {unknown, static_cast<std::int32_t>(start)};
            }
        }
    }

    // Scores that are not finite can leave the end unreachable: then nothing segments the text.
    if (back[n].start < 0) return {};
    std::vector<std::size_t> ends;
    // Ends are collected from last to first, hence the reverse walk below. The loop finishes
    // because a step's start lies before its end.
    for (auto end = n; end > 0; end = static_cast<std::size_t>(back[end].start)) ends.push_back(end);
    std::vector<int> ids;
    ids.reserve(ends.size());
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        const auto& step = back[*end];
        if (step.id == unknown) {
            appendByteFallbackIds(scalars[static_cast<std::size_t>(step.start)], ids);
        } else {
            ids.push_back(step.id);
        }
    }
    return ids;
}

// All or nothing: if one byte has no piece, the ids already added for this scalar are taken back.
// U+00E9 is C3 A9, so without a piece for A9 the id for C3 goes too.
void SentencePieceTokenizer::appendByteFallbackIds(char32_t scalar, std::vector<int>& ids) const {
    const auto bytes = platform::foundation::utf8(std::u32string_view(&scalar, 1));
    const auto first = ids.size();
    for (const auto byte : bytes) {
        const auto id = index_->byteIds[static_cast<std::uint8_t>(byte)];
        if (id < 0) {
            ids.resize(first);
            return;
        }
        ids.push_back(id);
    }
}

}  // namespace sonavox
