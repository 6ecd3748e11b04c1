#!/usr/bin/python3
"""Optimal assignments of random integer cost matrices by scipy's linear_sum_assignment, as JSON.

Each case holds n, the flat row-major costs, the least total cost, scipy's assignment and whether
that optimum is unique (forbidding any one of its pairs raises the least total).
"""
import json

import numpy as np
from scipy.optimize import linear_sum_assignment

rng = np.random.default_rng(20261212)
cases = []
for n, high in [(8, 10), (10, 1000), (16, 10**6), (25, 3), (40, 10**9), (64, 10**6)] * 2:
    costs = rng.integers(0, high, size=(n, n), dtype=np.int64)
    rows, columns = linear_sum_assignment(costs)
    total = int(costs[rows, columns].sum())
    unique = True
    for row, column in zip(rows, columns):
        forbidden = costs.copy()
        forbidden[row, column] = np.int64(10**15)
        r, c = linear_sum_assignment(forbidden)
        if int(forbidden[r, c].sum()) == total:
            unique = False
            break
    cases.append({"n": n, "costs": costs.flatten().tolist(), "total": total,
                  "assignment": columns.tolist(), "unique": unique})
print(json.dumps(cases))
