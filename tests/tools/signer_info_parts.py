#!/usr/bin/env python3
"""Takes the first SignerInfo of a DER PKCS#7 SignedData (as osslsigncode extract-signature
writes it) apart, with a DER walk of its own: writes the signed attributes as the SET that the
signature covers (tag 0x31 in place of [0]) and the signature value.

usage: signer_info_parts.py SIGNATURE.der ATTRIBUTES_OUT SIGNATURE_VALUE_OUT
"""
import sys


def element(data, at):
    """(tag, header length, content length) of the DER element at offset at."""
    tag = data[at]
    length = data[at + 1]
    header = 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at + 2:at + 2 + count], "big")
        header += count
    return tag, header, length


def children(data, at):
    tag, header, length = element(data, at)
    pos, end = at + header, at + header + length
    while pos < end:
        yield pos
        _, h, l = element(data, pos)
        pos += h + l


def main():
    data = open(sys.argv[1], "rb").read()
    content_info = list(children(data, 0))
    signed_data = list(children(data, list(children(data, content_info[1]))[0]))
    signer_infos = signed_data[-1]
    signer = list(children(data, next(children(data, signer_infos))))
    attributes = next(p for p in signer if data[p] == 0xA0)
    tag, header, length = element(data, attributes)
    with open(sys.argv[2], "wb") as f:
        f.write(b"\x31" + data[attributes + 1:attributes + header + length])
    value = signer[signer.index(attributes) + 2]
    tag, header, length = element(data, value)
    assert tag == 0x04
    with open(sys.argv[3], "wb") as f:
        f.write(data[value + header:value + header + length])


if __name__ == "__main__":
    main()
