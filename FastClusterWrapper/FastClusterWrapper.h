#ifndef FASTCLUSTERWRAPPER_H
#define FASTCLUSTERWRAPPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Centroid-linkage dendrogram of n rows of dim doubles (row-major X) under Euclidean distance.
   Z receives n - 1 rows of four values in merge order: the smaller and the larger node number,
   the distance between the two clusters' centroids and the size of the merged cluster. Input rows
   are nodes 0 ... n - 1; the cluster made by row r is node n + r. zLen is Z's capacity in values.
   Status: 0 done (nothing written for n < 2), 1 X or Z null or dim 0, 2 n or dim not below 2^31,
   3 zLen below 4n - 4, 4 out of memory, 5 a NaN distance or another standard exception, 255 any
   other exception. No exception leaves the function. */
int32_t fastcluster_compute_centroid_linkage(const double* X, size_t n, size_t dim, double* Z, size_t zLen);

#ifdef __cplusplus
}
#endif

#endif
