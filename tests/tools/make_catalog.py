#!/usr/bin/env python3
"""Writes an unsigned catalog (SignedData over a certificate trust list) listing the given files,
from the public structure of catalogs: each member tagged by its hash's hex in UTF-16, with a
"File" name-value attribute, a member-info attribute and the SpcIndirectDataContent holding the
PE image digest (programs) or the hash of the whole file (anything else).

usage: make_catalog.py OUT.cat {sha1|sha256} FILE...   (sha1 writes a version-1 list, sha256 a
version-2 one)"""
import hashlib
import os
import struct
import sys


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + body


def seq(*items):
    return der(0x30, b"".join(items))


def set_of(*items):
    return der(0x31, b"".join(sorted(items)))


def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return der(0x06, body)


def integer(v):
    return der(0x02, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big"))


HASH_OIDS = {"sha1": "1.3.14.3.2.26", "sha256": "2.16.840.1.101.3.4.2.1"}


def pe_image_digest(data, name):
    """The Authenticode image digest: everything but the checksum, the certificate directory
    entry and the certificate table."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    checksum = opt + 64
    directory = opt + (144 if magic == 0x20B else 128)
    table, size = struct.unpack_from("<II", data, directory)
    end = table if table else len(data)
    h = hashlib.new(name)
    h.update(data[:checksum])
    h.update(data[checksum + 4:directory])
    h.update(data[directory + 8:end])
    return h.digest()


def member(path, name):
    data = open(path, "rb").read()
    image = pe_image_digest(data, name)
    obsolete = der(0xA2, der(0x80, "<<<Obsolete>>>".encode("utf-16-be")))
    if image is not None:
        data_type = seq(oid("1.3.6.1.4.1.311.2.1.15"), seq(der(0x03, b"\0"), der(0xA0, obsolete)))
        digest, sip = image, "{C689AAB8-8E78-11D0-8C47-00C04FC295EE}"
    else:
        data_type = seq(oid("1.3.6.1.4.1.311.2.1.25"), obsolete)
        digest, sip = hashlib.new(name, data).digest(), "{DE351A42-8E59-11D0-8C47-00C04FC295EE}"
    indirect = seq(data_type, seq(seq(oid(HASH_OIDS[name]), der(0x05, b"")), der(0x04, digest)))
    file_name = os.path.basename(path)
    name_value = seq(der(0x1E, "File".encode("utf-16-be")), integer(0x10010001),
                     der(0x04, (file_name + "\0").encode("utf-16-le")))
    member_info = seq(der(0x1E, sip.encode("utf-16-be")), integer(512))
    attributes = set_of(
        seq(oid("1.3.6.1.4.1.311.12.2.1"), set_of(name_value)),
        seq(oid("1.3.6.1.4.1.311.12.2.2"), set_of(member_info)),
        seq(oid("1.3.6.1.4.1.311.2.1.4"), set_of(indirect)))
    tag = digest.hex().upper().encode("utf-16-le")
    return seq(der(0x04, tag), attributes)


def main():
    out, name, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    member_oid = "1.3.6.1.4.1.311.12.1.2" if name == "sha1" else "1.3.6.1.4.1.311.12.1.3"
    ctl = seq(seq(oid("1.3.6.1.4.1.311.12.1.1")),
              der(0x04, hashlib.md5(out.encode()).digest()),
              der(0x17, b"260101000000Z"),
              seq(oid(member_oid), der(0x05, b"")),
              seq(*[member(f, name) for f in files]))
    encap = seq(oid("1.3.6.1.4.1.311.10.1"), der(0xA0, ctl))
    signed = seq(integer(1), der(0x31, b""), encap, der(0x31, b""))
    open(out, "wb").write(seq(oid("1.2.840.113549.1.7.2"), der(0xA0, signed)))


if __name__ == "__main__":
    main()
