#!/usr/bin/python3
"""Centroid linkages of random unit rows by scipy, with flat cuts at several distances, as JSON.

Each case holds the rows, scipy's dendrogram (rows sorted by height) and fcluster's labels per
threshold, for the thresholds where no merge at or below the threshold holds one above it: there
fcluster (which cuts at a subtree's highest merge) and a cut at each node's own height agree.
"""
import json

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage

rng = np.random.default_rng(20261213)
cases = []
for n, dim, spread in [(2, 3, 1.0), (3, 2, 1.0), (5, 4, 1.0), (12, 8, 0.3), (30, 16, 0.2), (60, 32, 0.25),
                       (120, 16, 0.5), (200, 128, 0.15)]:
    centres = rng.normal(size=(max(2, n // 10), dim))
    rows = centres[rng.integers(0, len(centres), size=n)] + spread * rng.normal(size=(n, dim))
    rows /= np.linalg.norm(rows, axis=1, keepdims=True)
    Z = linkage(rows, method="centroid")
    highest = {i: 0.0 for i in range(n)}
    for r, (a, b, h, _) in enumerate(Z):
        highest[n + r] = max(h, highest[int(a)], highest[int(b)])
    cuts = {}
    for t in [0.0, 0.1, 0.3, 0.6, 0.9, 1.2, 2.0]:
        if all(not (h <= t < highest[n + r]) for r, h in enumerate(Z[:, 2])):
            cuts[str(t)] = fcluster(Z, t, criterion="distance").tolist()
    cases.append({"rows": rows.tolist(), "Z": Z.tolist(), "cuts": cuts})
print(json.dumps(cases))
