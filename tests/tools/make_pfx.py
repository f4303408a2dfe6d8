#!/usr/bin/env python3
"""Writes a PFX whose bags are not encrypted, with any number of keys and certificates.

usage: make_pfx.py OUT PASSWORD [--no-terminator] [--mac sha1|sha256] [--iter N]
                   [--iter-field N] (--key PKCS8.der | --cert CERT.der)...

The MAC key is derived as RFC 7292 appendix B says; with --no-terminator an empty password
contributes no bytes at all (the form some writers use) instead of the two zero bytes.
--iter sets the iterations of the MAC key derivation (2048 by default); --iter-field writes
another count into MacData than the one used, as a file crafted to cheat a reader would.
"""
import hashlib
import hmac
import os
import sys


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + content


def seq(*items):
    return der(0x30, b"".join(items))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(chunk))
    return der(0x06, out)


def octets(b):
    return der(0x04, b)


def integer(v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return der(0x02, b)


def explicit0(b):
    return der(0xA0, b)


def kdf(password, salt, ident, length, iterations, hname, terminator):
    h = hashlib.new(hname)
    u, v = h.digest_size, h.block_size
    pw = password.encode("utf-16-be")
    if password or terminator:
        pw += b"\0\0"
    d = bytes([ident]) * v

    def fill(s):
        return b"" if not s else (s * ((v * ((len(s) + v - 1) // v)) // len(s) + 1))[: v * ((len(s) + v - 1) // v)]

    i = fill(salt) + fill(pw)
    out = b""
    while len(out) < length:
        a = hashlib.new(hname, d + i).digest()
        for _ in range(iterations - 1):
            a = hashlib.new(hname, a).digest()
        out += a
        b = int.from_bytes((a * (v // u + 1))[:v], "big")
        blocks = [i[k : k + v] for k in range(0, len(i), v)]
        i = b"".join(((int.from_bytes(x, "big") + b + 1) % (1 << (8 * v))).to_bytes(v, "big") for x in blocks)
    return out[:length]


def main():
    args = sys.argv[1:]
    out, password = args[0], args[1]
    terminator, mac, bags = True, "sha1", []
    iterations, field = 2048, None
    k = 2
    while k < len(args):
        a = args[k]
        if a == "--no-terminator":
            terminator = False
        elif a == "--mac":
            k += 1
            mac = args[k]
        elif a == "--iter":
            k += 1
            iterations = int(args[k])
        elif a == "--iter-field":
            k += 1
            field = int(args[k])
        elif a == "--key":
            k += 1
            bags.append(seq(oid("1.2.840.113549.1.12.10.1.1"), explicit0(open(args[k], "rb").read())))
        elif a == "--cert":
            k += 1
            cert = open(args[k], "rb").read()
            bag = seq(oid("1.2.840.113549.1.9.22.1"), explicit0(octets(cert)))
            bags.append(seq(oid("1.2.840.113549.1.12.10.1.3"), explicit0(bag)))
        k += 1
    safe = seq(*bags)
    auth_safe = seq(seq(oid("1.2.840.113549.1.7.1"), explicit0(octets(safe))))
    salt = os.urandom(8)
    hname = {"sha1": "sha1", "sha256": "sha256"}[mac]
    mac_oid = {"sha1": "1.3.14.3.2.26", "sha256": "2.16.840.1.101.3.4.2.1"}[mac]
    key = kdf(password, salt, 3, hashlib.new(hname).digest_size, iterations, hname, terminator)
    digest = hmac.new(key, auth_safe, hname).digest()
    mac_data = seq(seq(seq(oid(mac_oid), der(0x05, b"")), octets(digest)), octets(salt), integer(iterations if field is None else field))
    pfx = seq(integer(3), seq(oid("1.2.840.113549.1.7.1"), explicit0(octets(auth_safe))), mac_data)
    open(out, "wb").write(pfx)


if __name__ == "__main__":
    main()
