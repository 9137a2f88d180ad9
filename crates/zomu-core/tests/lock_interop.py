#!/usr/bin/python3
"""An independent reader and writer of locked archives, written from the file layout alone.

    lock_interop.py lock IN OUT      lock_interop.py unlock IN OUT

The password is one line of standard input without its newline. Layout: "ZOMZ", the bytes 1 and 1,
16 bytes of salt, 12 bytes of nonce, then AES-256-GCM ciphertext and 16-byte tag (no associated data);
the key is PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes over the salt, 600,000 iterations, 32 bytes.
Exits 0 on success, 1 when the file does not open.
"""
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

MAGIC = b"ZOMZ"
ITERATIONS = 600_000


def key_for(password: bytes, salt: bytes) -> bytes:
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=ITERATIONS)
    return kdf.derive(password)


def lock(archive: bytes, password: bytes) -> bytes:
    salt, nonce = os.urandom(16), os.urandom(12)
    sealed = AESGCM(key_for(password, salt)).encrypt(nonce, archive, None)
    return MAGIC + bytes([1, 1]) + salt + nonce + sealed


def unlock(locked: bytes, password: bytes) -> bytes:
    if len(locked) < 34 or locked[:4] != MAGIC:
        raise ValueError("not a locked file")
    salt, nonce, sealed = locked[6:22], locked[22:34], locked[34:]
    return AESGCM(key_for(password, salt)).decrypt(nonce, sealed, None)


def main() -> int:
    command, source, target = sys.argv[1:4]
    password = sys.stdin.buffer.readline()
    if password.endswith(b"\n"):
        password = password[:-1]
    with open(source, "rb") as f:
        data = f.read()
    try:
        result = lock(data, password) if command == "lock" else unlock(data, password)
    except (InvalidTag, ValueError) as e:
        print(f"cannot unlock: {e!r}", file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
