#!/usr/bin/python3
"""Speaker-cache compressions scored in numpy float32 from the written rules, as JSON.

Each case: the cache's speaker probabilities before compression (n frames x 4, frame-major), the
capacity, silence slots per speaker and rates, and the frame kept in each slot (-1: a silence slot).
"""
import json

import numpy as np

S = 4
LN2 = np.float32(0.6931472)


def top(values, k):
    """Positions of the k best values, ties to the earlier position."""
    order = sorted(range(len(values)), key=lambda i: (-values[i], i))
    return order[:k]


def compress(p, cap, Z, t, latest, strong, weak, minpos):
    n = p.shape[0]
    b = np.float32(cap // S - Z)
    strong_k, weak_k, min_pos = int(b * np.float32(strong)), int(b * np.float32(weak)), int(b * np.float32(minpos))
    log_p = np.log(np.clip(p, np.float32(t), np.finfo(np.float32).max))
    log_1mp = np.log1p(-np.clip(p, np.float32(0), np.float32(1) - np.float32(t)))
    scores = (log_p - log_1mp) + LN2
    frame_sum = ((log_1mp[:, 0] + log_1mp[:, 1]) + log_1mp[:, 2]) + log_1mp[:, 3]
    scores = scores + frame_sum[:, None]
    positives = ((p > 0.5) & (scores > 0)).sum(axis=0)
    scores[(p <= 0.5) | ((scores <= 0) & (positives >= min_pos)[None, :])] = -np.inf
    scores[cap:] += np.float32(latest)
    for k, boost in ((strong_k, np.float32(1.3862944)), (weak_k, np.float32(0.6931472))):
        if k <= 0:
            continue
        for s in range(S):
            finite = [i for i in range(n) if scores[i, s] != -np.inf]
            for i in top([scores[i, s] for i in finite], min(k, n)):
                scores[finite[i], s] += boost
    scores = np.concatenate([scores, np.full((Z, S), np.inf, dtype=np.float32)])
    m = n + Z
    candidates = [(scores[i, s], i + m * s) for s in range(S) for i in range(m)]
    chosen = [candidates[c] for c in top([v for v, _ in candidates], min(m * S, cap))]
    indices = sorted([e if v != -np.inf else 99999 for v, e in chosen] + [99999] * (cap - len(chosen)))
    kept = []
    for e in indices:
        frame = e % m if e != 99999 else -1
        kept.append(-1 if frame < 0 or frame >= m - Z else frame)
    return kept


rng = np.random.default_rng(20261213)
cases = []
for trial in range(12):
    n = 219
    p = rng.uniform(0, 0.45, size=(n, S)).astype(np.float32)
    for s in range(S):
        # Turns of a few frames; some speakers barely speak, so budgets go unfilled.
        share = [0.5, 0.25, 0.08, 0.01][(s + trial) % S]
        active = rng.uniform(size=n) < share
        p[active, s] = rng.uniform(0.5, 1.0, size=active.sum()).astype(np.float32)
    if trial % 3 == 0:
        p[rng.integers(0, n, size=10)] = np.float32(0.9)  # exact ties
    cases.append({"preds": p.flatten().tolist(), "kept": compress(p, 188, 3, 0.25, 0.05, 0.75, 1.5, 0.5)})
print(json.dumps(cases))
