#!/usr/bin/python3
"""Reads records (a length byte, then that many bytes) from standard input and prints, for each, 1 when
Python's strict UTF-8 decoder accepts the bytes and 0 when it refuses them."""
import sys

data = sys.stdin.buffer.read()
verdicts = []
at = 0
while at < len(data):
    n = data[at]
    chunk = data[at + 1 : at + 1 + n]
    at += 1 + n
    try:
        chunk.decode("utf-8", errors="strict")
        verdicts.append("1")
    except UnicodeDecodeError:
        verdicts.append("0")
sys.stdout.write("".join(verdicts))
