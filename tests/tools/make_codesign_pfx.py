#!/usr/bin/env python3
"""Writes a self-signed RSA code-signing certificate and its PFX, with a chosen validity.

usage: make_codesign_pfx.py OUT_PREFIX PASSWORD [--valid-days N] [--bits B] [--no-key]
                            [--cn NAME]

OUT_PREFIX.pfx is the PFX (AES-256 / PBKDF2, SHA-256 MAC; an empty PASSWORD writes an
unprotected one), OUT_PREFIX.crt the certificate as PEM. The certificate is valid from one
day ago until now + N days (N may be negative: already expired). With --no-key the PFX holds
the certificate alone.
"""
import argparse
import datetime

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("prefix")
    parser.add_argument("password")
    parser.add_argument("--valid-days", type=float, default=365)
    parser.add_argument("--bits", type=int, default=2048)
    parser.add_argument("--no-key", action="store_true")
    parser.add_argument("--cn", default="Tessary Test Signer")
    args = parser.parse_args()

    key = rsa.generate_private_key(public_exponent=65537, key_size=args.bits)
    now = datetime.datetime.now(datetime.timezone.utc)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, args.cn),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tessary Tests")])
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=args.valid_days))
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=False,
                                         crl_sign=False, encipher_only=False,
                                         decipher_only=False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                           critical=False)
            .sign(key, hashes.SHA256()))
    encryption = (serialization.BestAvailableEncryption(args.password.encode())
                  if args.password else serialization.NoEncryption())
    pfx = pkcs12.serialize_key_and_certificates(
        b"signer", None if args.no_key else key, cert, None, encryption)
    with open(args.prefix + ".pfx", "wb") as f:
        f.write(pfx)
    with open(args.prefix + ".crt", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    main()
