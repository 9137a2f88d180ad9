#!/usr/bin/env python3
"""Writes a WAV file with Python's wave module from raw little-endian samples, then optionally reshapes its
chunks the way other writers do: extra bytes in the data chunk (an odd size gets its pad byte), LIST chunks
before or after the data, or a data size that claims more than the file holds."""

import argparse
import io
import struct
import wave


def list_chunk(text):
    info = text.encode() + b"\0"
    if len(info) % 2:
        info += b"\0"
    body = b"INFO" + b"ICMT" + struct.pack("<I", len(info)) + info
    return b"LIST" + struct.pack("<I", len(body)) + body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("raw")
    p.add_argument("out")
    p.add_argument("--channels", type=int, required=True)
    p.add_argument("--width", type=int, default=2, help="bytes per sample")
    p.add_argument("--rate", type=int, default=8000)
    p.add_argument("--extra-data-bytes", type=int, default=0)
    p.add_argument("--list-before")
    p.add_argument("--list-after")
    p.add_argument("--declare-data-size", type=int)
    a = p.parse_args()

    with open(a.raw, "rb") as f:
        samples = f.read()
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(a.channels)
        w.setsampwidth(a.width)
        w.setframerate(a.rate)
        w.writeframesraw(samples + bytes(range(1, a.extra_data_bytes + 1)))
    data = bytearray(buf.getvalue())

    data_at = data.index(b"data", 12)
    data_size = struct.unpack_from("<I", data, data_at + 4)[0]
    if data_size % 2:
        data += b"\0"  # the pad byte that keeps the next chunk at an even offset
    if a.list_before:
        data[data_at:data_at] = list_chunk(a.list_before)
        data_at = data.index(b"data", 12)
    if a.list_after:
        data += list_chunk(a.list_after)
    if a.declare_data_size is not None:
        struct.pack_into("<I", data, data_at + 4, a.declare_data_size)
    struct.pack_into("<I", data, 4, len(data) - 8)
    with open(a.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
