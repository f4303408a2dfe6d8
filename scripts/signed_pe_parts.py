#!/usr/bin/env python3
"""Prints a SHA-256 over what of a signed PE file does not depend on a random choice: the image
before the certificate table (checksum and table size zeroed), and the PKCS#7 of the first
entry without the SignerInfo's signature and unsigned attributes (where the timestamp, which
signs the signature value, sits). Two EC signatures made on a token, which picks its own
nonce, agree in this and differ only beyond it.
With --nonce: the same, but with the signature value, and with the timestamp token's TSTInfo
without its nonce (the request's random number) instead of the unsigned attributes: two files
that agree so differ in the request nonce and what the server signed over it only.
    signed_pe_parts.py [--nonce] FILE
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


def tst_info_without_nonce(der, attributes):
    """The TSTInfo of the first timestamp token among the unsigned attributes at (start, end),
    without its nonce: an INTEGER after the GeneralizedTime."""
    _, _, attr_body, attr_end = children(der, *attributes)[0]    # Attribute
    _, _, set_body, set_end = children(der, attr_body, attr_end)[1]  # its SET of values
    _, _, token_body, token_end = children(der, set_body, set_end)[0]  # the token's ContentInfo
    _, _, explicit_body, explicit_end = children(der, token_body, token_end)[1]
    _, _, signed_body, signed_end = children(der, explicit_body, explicit_end)[0]
    encap = [c for c in children(der, signed_body, signed_end) if c[0] == 0x30][0]
    _, _, e_body, e_end = children(der, encap[2], encap[3])[1]  # [0]
    _, _, octets_body, octets_end = children(der, e_body, e_end)[0]  # the OCTET STRING
    _, _, tst_body, tst_end = children(der, octets_body, octets_end)[0]
    parts, after_time = [], False
    for tag, start, _, stop in children(der, tst_body, tst_end):
        if tag == 0x18:
            after_time = True
        if not (after_time and tag == 0x02):
            parts.append(der[start:stop])
    return parts


def pkcs7_parts(der, nonce=False):
    _, body, stop = element(der, 0)  # ContentInfo: contentType, [0] SignedData
    explicit = children(der, body, stop)[1]
    signed = children(der, explicit[2], explicit[3])[0]
    fields = children(der, signed[2], signed[3])
    parts = [der[start:end] for _, start, _, end in fields[:-1]]
    _, _, inner, end = fields[-1]  # the SignerInfos
    for _, _, si_body, si_end in children(der, inner, end):
        for tag, start, body, stop in children(der, si_body, si_end):
            if tag == 0xA1 and nonce:
                parts += tst_info_without_nonce(der, (body, stop))
            elif tag not in (0x04, 0xA1) or nonce:  # the signature value, unsigned attributes
                parts.append(der[start:stop])
    return parts


def main():
    nonce = sys.argv[1] == "--nonce"
    data = bytearray(open(sys.argv[-1], "rb").read())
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
    for part in pkcs7_parts(der, nonce):
        digest.update(len(part).to_bytes(4, "big") + part)
    print(digest.hexdigest())


if __name__ == "__main__":
    main()
