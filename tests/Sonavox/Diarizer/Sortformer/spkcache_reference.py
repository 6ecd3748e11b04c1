#!/usr/bin/python3
"""Speaker-cache compressions scored in numpy float32 from the written rules, as JSON.

Without arguments, Sortformer's rules: each case holds the cache's speaker probabilities before
compression (n frames x 4, frame-major) and the frame kept in each slot (-1: a silence slot).
With "nemotron3", Nemotron 3's rules (8 speakers, one silence slot, ln(max(1 - p, t)), the frame's
sum added first, the newest frames boosted only by a positive amount and only where not disabled):
each case compresses twice, the second time the first result's predictions with newly popped
frames, and gives the frame ids kept in each slot (-1: silence).
"""
import json
import sys

import numpy as np

LN2 = np.float32(0.6931472)


def top(values, k):
    """Positions of the k best values, ties to the earlier position."""
    order = sorted(range(len(values)), key=lambda i: (-values[i], i))
    return order[:k]


def compress(p, cap, Z, t, latest, strong, weak, minpos, nemotron3=False):
    n, S = p.shape
    b = np.float32(cap // S - Z)
    strong_k, weak_k, min_pos = int(b * np.float32(strong)), int(b * np.float32(weak)), int(b * np.float32(minpos))
    log_p = np.log(np.clip(p, np.float32(t), np.finfo(np.float32).max))
    if nemotron3:
        log_1mp = np.log(np.clip(np.float32(1) - p, np.float32(t), np.finfo(np.float32).max))
    else:
        log_1mp = np.log1p(-np.clip(p, np.float32(0), np.float32(1) - np.float32(t)))
    frame_sum = log_1mp[:, 0].copy()
    for s in range(1, S):
        frame_sum = frame_sum + log_1mp[:, s]
    if nemotron3:
        scores = (frame_sum[:, None] + (log_p - log_1mp)) + LN2
    else:
        scores = ((log_p - log_1mp) + LN2) + frame_sum[:, None]
    positives = ((p > 0.5) & (scores > 0)).sum(axis=0)
    scores[(p <= 0.5) | ((scores <= 0) & (positives >= min_pos)[None, :])] = -np.inf
    if not nemotron3:
        scores[cap:] += np.float32(latest)
    elif latest > 0:
        newest = scores[cap:]
        newest[newest != -np.inf] += np.float32(latest)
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


def conversation(rng, n, S, trial):
    p = rng.uniform(0, 0.45, size=(n, S)).astype(np.float32)
    for s in range(S):
        # Turns of a few frames; some speakers barely speak, so budgets go unfilled.
        shares = [0.5, 0.25, 0.08, 0.01]
        share = shares[(s + trial) % len(shares)]
        active = rng.uniform(size=n) < share
        p[active, s] = rng.uniform(0.5, 1.0, size=active.sum()).astype(np.float32)
    if trial % 3 == 0:
        p[rng.integers(0, n, size=10)] = np.float32(0.9)  # exact ties
    return p


def sortformer_cases():
    rng = np.random.default_rng(20261213)
    cases = []
    for trial in range(12):
        p = conversation(rng, 219, 4, trial)
        cases.append({"preds": p.flatten().tolist(), "kept": compress(p, 188, 3, 0.25, 0.05, 0.75, 1.5, 0.5)})
    return cases


def nemotron3_cases():
    """264 cached frames (ids 0..263) and 40 popped (264..303), then 40 more popped (1000..1039)."""
    rng = np.random.default_rng(20261214)
    cases = []
    for trial in range(8):
        latest = np.float32(-0.3) if trial % 4 == 3 else np.float32(0.05)
        first = conversation(rng, 304, 8, trial)
        if trial % 2:
            # Negative outputs, where ln(max(1 - p, t)) and log1p(-clip(p, 0, 1 - t)) part.
            first[(rng.uniform(size=first.shape) < 0.2) & (first < 0.5)] = np.float32(-0.4)
        kept = compress(first, 264, 1, 0.25, latest, 0.75, 1.5, 0.5, nemotron3=True)
        ids = [k if k >= 0 else -1 for k in kept]
        stored = np.array([first[k] if k >= 0 else np.zeros(8, np.float32) for k in kept], dtype=np.float32)
        popped = conversation(rng, 40, 8, trial + 1)
        second = np.concatenate([stored, popped])
        kept2 = compress(second, 264, 1, 0.25, latest, 0.75, 1.5, 0.5, nemotron3=True)
        all_ids = ids + [1000 + i for i in range(40)]
        cases.append({"latest": float(latest), "first": first.flatten().tolist(), "popped": popped.flatten().tolist(),
                      "kept": ids, "keptAfter": [all_ids[k] if k >= 0 else -1 for k in kept2]})
    return cases


print(json.dumps(nemotron3_cases() if sys.argv[1:] == ["nemotron3"] else sortformer_cases()))
