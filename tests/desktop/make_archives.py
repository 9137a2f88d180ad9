#!/usr/bin/python3
"""Writes ZOMU archives made by independent means into the folder given as the only argument.

Every file is a complete, genuine archive, built here from the published layout with Python's own xz and
AES-GCM implementations, so that the file-type checks never depend on the program's own encoder:

  empty-archive      the archive of an empty input: "ZOMU", version 2, content length 0, no blocks
  notes-archive      the archive of a short text: one xz block (mode 0) holding an xz stream with CRC64
  locked-archive     notes-archive locked with the password "correct horse"
  locked.zomu        the same locked bytes under the usual suffix
  notes              a plain text file, which is no archive at all
"""
import lzma
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

ARCHIVE_MAGIC = b"ZOMU"
ARCHIVE_VERSION = 2
MODE_XZ = 0
LOCK_MAGIC = b"ZOMZ"
LOCK_FORMAT = bytes([1, 1])
SALT_LEN = 16
NONCE_LEN = 12
KDF_ITERATIONS = 600_000
KEY_LEN = 32

TEXT = b"Shopping list\n- bread\n- milk\n- more bread\n" * 20


def archive(content: bytes) -> bytes:
    header = ARCHIVE_MAGIC + bytes([ARCHIVE_VERSION]) + len(content).to_bytes(8, "little")
    if not content:
        return header
    stream = lzma.compress(content, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=6)
    return header + bytes([MODE_XZ]) + len(stream).to_bytes(4, "little") + stream


def lock(archive_bytes: bytes, password: str) -> bytes:
    salt = os.urandom(SALT_LEN)
    nonce = os.urandom(NONCE_LEN)
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=KEY_LEN, salt=salt, iterations=KDF_ITERATIONS)
    key = kdf.derive(password.encode("utf-8"))
    sealed = AESGCM(key).encrypt(nonce, archive_bytes, None)
    return LOCK_MAGIC + LOCK_FORMAT + salt + nonce + sealed


def main() -> None:
    out = sys.argv[1]
    notes = archive(TEXT)
    locked = lock(notes, "correct horse")
    files = {
        "empty-archive": archive(b""),
        "notes-archive": notes,
        "locked-archive": locked,
        "locked.zomu": locked,
        "notes": TEXT,
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
