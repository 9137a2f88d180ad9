#!/usr/bin/env python3
"""Independent reference for the encoder's delta transforms, used by the tests.

  delta_reference.py stride FILE         prints the stride 1..8 whose byte delta of the first 65536 bytes
                                         has the strictly lowest byte entropy
  delta_reference.py bytes K FILE OUT    writes the byte delta of FILE at stride K
  delta_reference.py words FILE OUT      writes the 64-bit little-endian word delta of FILE
"""
import math
import struct
import sys


def delta_bytes(data, k):
    return bytes(data[i] if i < k else (data[i] - data[i - k]) & 0xFF for i in range(len(data)))


def delta_words(data):
    words = struct.unpack("<%dQ" % (len(data) // 8), data)
    out = [words[0]] + [(words[j] - words[j - 1]) & 0xFFFFFFFFFFFFFFFF for j in range(1, len(words))]
    return struct.pack("<%dQ" % len(out), *out)


def entropy(sample):
    counts = [0] * 256
    for b in sample:
        counts[b] += 1
    h = 0.0
    for c in counts:  # ascending byte values
        if c:
            p = c / len(sample)
            h += -p * math.log2(p)
    return h


def choose_stride(data):
    sample = data[:65536]
    best, lowest = 1, math.inf
    for k in range(1, 9):
        h = entropy(delta_bytes(sample, k))
        if h < lowest:
            best, lowest = k, h
    return best


def main():
    cmd = sys.argv[1]
    if cmd == "stride":
        print(choose_stride(open(sys.argv[2], "rb").read()))
    elif cmd == "bytes":
        open(sys.argv[4], "wb").write(delta_bytes(open(sys.argv[3], "rb").read(), int(sys.argv[2])))
    elif cmd == "words":
        open(sys.argv[3], "wb").write(delta_words(open(sys.argv[2], "rb").read()))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
