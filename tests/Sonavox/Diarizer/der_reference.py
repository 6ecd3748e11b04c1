#!/usr/bin/python3
"""Diarization error rates of random segment sets, by brute force over every speaker mapping, as JSON.

The grid, the frame rounding and the collar follow the scorer's rules; the mapping is every
one-to-one pairing of hypothesis and reference speakers (with the spare ones left over) that shares
the most frames, and a pair sharing no frame is no mapping. Each case holds the inputs, miss and
false alarm (which no mapping changes), and, when every best pairing gives the same confusion,
that confusion and the error rate; otherwise "ambiguous" is true.
"""
import itertools
import json
import math

import numpy as np

rng = np.random.default_rng(20261213)


def speakers(segments):
    names = []
    for name, _, _ in segments:
        if name not in names:
            names.append(name)
    return names


def activity(segments, names, step, frames):
    table = np.zeros((frames, len(names)), dtype=bool)
    for name, start, end in segments:
        if not start < end:
            continue
        first = min(max(math.ceil(start / step - 0.5), 0), frames)
        last = min(max(math.ceil(end / step - 0.5), 0), frames)
        table[first:last, names.index(name)] = True
    return table


def scored(ref, step, collar, frames):
    mask = np.ones(frames, dtype=bool)
    if collar <= 0:
        return mask
    for _, start, end in ref:
        if not start < end:
            continue
        for boundary in (start, end):
            first = min(max(math.floor((boundary - collar / 2) / step), 0), frames)
            last = min(max(math.ceil((boundary + collar / 2) / step), 0), frames)
            mask[first:max(first, last)] = False
    return mask


def score(ref, hyp, step, collar):
    ref_names, hyp_names = speakers(ref), speakers(hyp)
    last_end = max([0.0] + [end for _, _, end in ref + hyp])
    frames = math.ceil(last_end / step) + 1
    r = activity(ref, ref_names, step, frames)
    h = activity(hyp, hyp_names, step, frames)
    overlap = h.T.astype(np.int64) @ r.astype(np.int64)
    mask = scored(ref, step, collar, frames)
    n_ref = r[mask].sum(1)
    n_hyp = h[mask].sum(1)
    miss = int(np.maximum(n_ref - n_hyp, 0).sum())
    false_alarm = int(np.maximum(n_hyp - n_ref, 0).sum())
    total = int(n_ref.sum())
    size = max(len(ref_names), len(hyp_names))
    best, confusions = -1, set()
    for permutation in itertools.permutations(range(size)):
        pairs = [(k, permutation[k]) for k in range(len(hyp_names))
                 if permutation[k] < len(ref_names) and overlap[k, permutation[k]] > 0]
        shared = sum(int(overlap[k, j]) for k, j in pairs)
        if shared < best:
            continue
        correct = np.zeros(int(mask.sum()), dtype=np.int64)
        for k, j in pairs:
            correct += (h[mask, k] & r[mask, j])
        confusion = int((np.minimum(n_ref, n_hyp) - correct).sum())
        if shared > best:
            best, confusions = shared, set()
        confusions.add(confusion)
    case = {"ref": ref, "hyp": hyp, "frameStep": step, "collar": collar,
            "miss": miss * step, "falseAlarm": false_alarm * step, "totalRefSpeech": total * step,
            "ambiguous": len(confusions) > 1}
    if len(confusions) == 1:
        confusion = confusions.pop()
        case["confusion"] = confusion * step
        case["der"] = (confusion + miss + false_alarm) / total if total > 0 else None
    return case


def random_segments(prefix, count):
    segments = []
    for _ in range(int(rng.integers(0, 9))):
        start = float(rng.uniform(0, 30))
        segments.append([prefix + str(int(rng.integers(0, count))), start, start + float(rng.uniform(0, 6))])
    return segments


cases = []
for _ in range(60):
    ref = random_segments("r", int(rng.integers(1, 5)))
    hyp = random_segments("h", int(rng.integers(1, 5)))
    cases.append(score(ref, hyp, float(rng.choice([0.01, 0.02, 0.1])), float(rng.choice([0.0, 0.25, 0.5]))))
print(json.dumps(cases))
