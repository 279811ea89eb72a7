# Independent peer for test_digest.cpp: reads hex-encoded inputs, one per
# line, and prints for each the base64 (Python's base64), the MD5 (hashlib),
# the stored-password scrambling written from its rule, the "=XX" escaping and
# the MIME line-broken base64 (hex-encoded, CR LF line ends).
import base64
import hashlib
import sys

KEY = b"pelmurt"


def swap(b):
    return ((b << 4) | (b >> 4)) & 0xFF


def scramble(key, password):
    if not key or not password:
        return ""
    out = []
    for i, c in enumerate(password[:499]):
        b = c ^ key[i % len(key)]
        b = (b - swap(key[(i + 2) % len(key)])) & 0xFF
        out.append(chr(ord("A") + (b >> 4)) + chr(ord("K") + (b & 15)))
    return "".join(out)


def qp(data):
    out = bytearray()
    for c in data:
        if (c < 0x20 and c != 0x1B) or c == 0x3D or c >= 0x80:
            out += b"=%02X" % c
        else:
            out.append(c)
    return bytes(out)


with open(sys.argv[1]) as f:
    for line in f:
        data = bytes.fromhex(line.strip())
        fields = [
            base64.b64encode(data).decode() or "-",
            hashlib.md5(data).hexdigest(),
            scramble(KEY, data) or "-",
            qp(data).hex() or "-",
            base64.encodebytes(data).replace(b"\n", b"\r\n").hex() or "-",
        ]
        print(" ".join(fields))
