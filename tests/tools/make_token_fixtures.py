#!/usr/bin/env python3
"""Writes the throwaway PKI of the token tests into DIR (made once; a finished DIR is left as
it is, and concurrent makers race to an atomic rename):

    root.crt / root.der        self-signed root CA
    int.crt / int.der          intermediate CA issued by the root
    int.p7b                    the intermediate as a PKCS#7 certificate file (DER)
    rsaBITS.key                RSA key (PKCS#8 PEM, unencrypted), BITS = 2048, 3072, 4096
    rsaBITS.crt / rsaBITS.der  its code-signing certificate, issued by the intermediate
    rsaBITS.p11                the key as lines for the test module's configuration
    other.key / other.crt      another key and certificate from the same intermediate

usage: make_token_fixtures.py DIR
"""
import datetime
import os
import shutil
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs7
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tessary Tests")])


def certificate(subject, key, issuer, issuer_key, ca, days):
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(NOW - datetime.timedelta(days=1))
               .not_valid_after(NOW + datetime.timedelta(days=days))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   issuer_key.public_key()), critical=False))
    if ca:
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=False, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = (builder
                   .add_extension(x509.KeyUsage(
                       digital_signature=True, content_commitment=False, key_encipherment=False,
                       data_encipherment=False, key_agreement=False, key_cert_sign=False,
                       crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                                  critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_certificate(prefix, cert):
    write(prefix + ".crt", cert.public_bytes(serialization.Encoding.PEM))
    write(prefix + ".der", cert.public_bytes(serialization.Encoding.DER))


def write_key(path, key):
    write(path, key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def hex_of(number):
    text = "%x" % number
    return "0" + text if len(text) % 2 else text


def main():
    target = sys.argv[1]
    if os.path.exists(os.path.join(target, "done")):
        return
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    work = tempfile.mkdtemp(prefix=os.path.basename(target) + ".tmp.",
                            dir=os.path.dirname(os.path.abspath(target)))
    try:
        root_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        root = certificate("Tessary Token Root", root_key, "Tessary Token Root", root_key, True,
                           3650)
        int_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        inter = certificate("Tessary Token Intermediate", int_key, "Tessary Token Root", root_key,
                            True, 3000)
        write_certificate(os.path.join(work, "root"), root)
        write_certificate(os.path.join(work, "int"), inter)
        write(os.path.join(work, "int.p7b"),
              pkcs7.serialize_certificates([inter], serialization.Encoding.DER))
        for bits in (2048, 3072, 4096):
            key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
            prefix = os.path.join(work, "rsa%d" % bits)
            write_key(prefix + ".key", key)
            write_certificate(prefix, certificate("Tessary Token Signer %d" % bits, key,
                                                  "Tessary Token Intermediate", int_key, False,
                                                  365))
            numbers = key.private_numbers()
            with open(prefix + ".p11", "w") as f:
                f.write("key_n %s\nkey_e %s\nkey_d %s\n" % (
                    hex_of(numbers.public_numbers.n), hex_of(numbers.public_numbers.e),
                    hex_of(numbers.d)))
        other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        write_key(os.path.join(work, "other.key"), other)
        write_certificate(os.path.join(work, "other"),
                          certificate("Tessary Other Signer", other, "Tessary Token Intermediate",
                                      int_key, False, 365))
        write(os.path.join(work, "done"), b"")
        try:
            os.rename(work, target)
        except OSError:
            pass  # another maker finished first
    finally:
        if os.path.exists(work):
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
