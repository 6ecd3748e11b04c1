#!/usr/bin/python3
"""The jieba package's hidden Markov model as the three table files, and its HMM-only cut of sample
runs of Chinese characters, as JSON.

Usage: jieba_hmm_reference.py FOLDER. Writes jieba_hmm_start.bin, jieba_hmm_trans.bin and
jieba_hmm_emit.bin into FOLDER (little-endian 32-bit floats, states in the order begin, middle,
end, single; emission records of a code point and four floats by ascending code point) and prints
[{"text": run, "words": [...]}, ...]. A probability the package lacks (its floor, -3.14e100, does
not fit a 32-bit float) is written as the tables' own floor for unknown characters, -3.14e38.
"""
import json
import os
import struct
import sys

import jieba.finalseg as finalseg

FLOOR = -3.14e38
STATES = "BMES"

RUNS = [
    "我们中出了一个叛徒",
    "今天天气很好",
    "小明硕士毕业于中国科学院计算所",
    "他来到了网易杭研大厦",
    "南京市长江大桥",
    "我爱北京天安门",
    "工信处女干事每月经过下属科室都要亲口交代",
    "结婚的和尚未结婚的",
    "研究生命起源",
    "这是一个伸手不见五指的黑夜",
    "人工智能正在改变世界",
    "请把窗户关上",
    "他说的确实在理",
    "鼹鼹鼹",
    "𠀀𠀁",
]


def value(log_probability):
    return max(log_probability, FLOOR)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "jieba_hmm_start.bin"), "wb") as out:
        out.write(struct.pack("<4f", *(value(finalseg.start_P[s]) for s in STATES)))
    with open(os.path.join(folder, "jieba_hmm_trans.bin"), "wb") as out:
        for source in STATES:
            out.write(struct.pack("<4f", *(value(finalseg.trans_P[source].get(s, FLOOR)) for s in STATES)))
    characters = sorted(set().union(*(finalseg.emit_P[s].keys() for s in STATES)))
    with open(os.path.join(folder, "jieba_hmm_emit.bin"), "wb") as out:
        for character in characters:
            row = (value(finalseg.emit_P[s].get(character, FLOOR)) for s in STATES)
            out.write(struct.pack("<I4f", ord(character), *row))
    print(json.dumps([{"text": run, "words": list(finalseg.cut(run))} for run in RUNS], ensure_ascii=False))


main()
