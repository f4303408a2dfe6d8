#!/usr/bin/env python3
"""Prints a SHA-256 over what of a signed PE file does not depend on its signature value: the
image before the certificate table (checksum and table size zeroed), and the PKCS#7 of the
first entry without the SignerInfo's signature and unsigned attributes (where the timestamp,
which signs the signature value, sits). Two EC signatures made on a token, which picks its own
nonce, agree in this and differ only beyond it.
    signed_pe_parts.py FILE
"""
import hashlib
import struct
import sys


def element(data, pos):
    """(tag, header end, element end) of the definite-length DER element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length


def children(data, start, end):
    out = []
    while start < end:
        tag, body, stop = element(data, start)
        out.append((tag, start, body, stop))
        start = stop
    return out


def pkcs7_parts(der):
    _, body, stop = element(der, 0)  # ContentInfo: contentType, [0] SignedData
    explicit = children(der, body, stop)[1]
    signed = children(der, explicit[2], explicit[3])[0]
    fields = children(der, signed[2], signed[3])
    parts = [der[start:end] for _, start, _, end in fields[:-1]]
    _, _, inner, end = fields[-1]  # the SignerInfos
    for _, _, si_body, si_end in children(der, inner, end):
        for tag, start, _, stop in children(der, si_body, si_end):
            if tag not in (0x04, 0xA1):  # the signature value, the unsigned attributes
                parts.append(der[start:stop])
    return parts


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    cert_off, cert_size = struct.unpack_from("<II", data, dirs + 4 * 8)
    head = bytearray(data[:cert_off])
    head[opt + 64:opt + 68] = b"\0" * 4
    head[dirs + 4 * 8 + 4:dirs + 4 * 8 + 8] = b"\0" * 4
    length = struct.unpack_from("<I", data, cert_off)[0]
    der = bytes(data[cert_off + 8:cert_off + length])
    digest = hashlib.sha256(bytes(head))
    for part in pkcs7_parts(der):
        digest.update(len(part).to_bytes(4, "big") + part)
    print(digest.hexdigest())


if __name__ == "__main__":
    main()
