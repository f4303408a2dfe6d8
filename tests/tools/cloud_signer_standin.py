#!/usr/bin/env python3
"""Stands in for the aws, az and gcloud clients in the signer recipe tests, by the name it is
run under (a link named aws, az or gcloud). It takes exactly the arguments of the one
sub-command the recipe uses, refuses any other with exit code 2 as the clients do, signs with
the private key file STANDIN_KEY (never a network service) and answers in that client's form:

  aws kms sign --key-id K --message fileb://F --message-type DIGEST
      --signing-algorithm RSASSA_PKCS1_V1_5_SHA_256|ECDSA_SHA_256 --query Signature
      --output text                          -> Base64 of the signature (DER for ECDSA)
  az keyvault key sign --vault-name V --name K --algorithm RS256|ES256 --digest B64
      --query signature --output tsv         -> Base64 of the signature (r||s for ES*)
  gcloud kms asymmetric-sign --location L --keyring R --key K --version N --input-file F
      --signature-file S                     -> writes the raw PKCS#1 v1.5 signature of F's
                                                bytes (an RSA_SIGN_RAW key) to S

STANDIN_EXPECT, when set, is the key name the call must carry (--key-id, --name or --key).
"""
import base64
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

DIGESTS = {"256": hashes.SHA256(), "384": hashes.SHA384(), "512": hashes.SHA512()}


def fail(message):
    print(f"{os.path.basename(sys.argv[0])}: error: {message}", file=sys.stderr)
    sys.exit(2)


def options(words, names):
    """The --name value pairs of words, each name of names exactly once."""
    if len(words) != 2 * len(names):
        fail(f"expected the arguments {names}, got {words}")
    values = {}
    for flag, value in zip(words[0::2], words[1::2]):
        if not flag.startswith("--") or flag[2:] not in names or flag[2:] in values:
            fail(f"unexpected argument {flag}")
        values[flag[2:]] = value
    expect = os.environ.get("STANDIN_EXPECT")
    for key in ("key-id", "name", "key"):
        if expect and key in values and values[key] != expect:
            fail(f"no key {values[key]}")
    return values


def key():
    with open(os.environ["STANDIN_KEY"], "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def sign_digest(private, digest, bits):
    prehashed = utils.Prehashed(DIGESTS[bits])
    if isinstance(private, rsa.RSAPrivateKey):
        return private.sign(digest, padding.PKCS1v15(), prehashed)
    return private.sign(digest, ec.ECDSA(prehashed))


def aws(words):
    if words[:2] != ["kms", "sign"]:
        fail("only kms sign is offered")
    v = options(words[2:], ["key-id", "message", "message-type", "signing-algorithm", "query",
                            "output"])
    if v["message-type"] != "DIGEST" or v["query"] != "Signature" or v["output"] != "text":
        fail("unexpected --message-type, --query or --output")
    if not v["message"].startswith("fileb://"):
        fail("--message must be fileb://")
    with open(v["message"][len("fileb://"):], "rb") as f:
        digest = f.read()
    algorithm = v["signing-algorithm"]
    private = key()
    if algorithm.startswith("RSASSA_PKCS1_V1_5_SHA_") and isinstance(private, rsa.RSAPrivateKey):
        bits = algorithm[len("RSASSA_PKCS1_V1_5_SHA_"):]
    elif algorithm.startswith("ECDSA_SHA_") and isinstance(private, ec.EllipticCurvePrivateKey):
        bits = algorithm[len("ECDSA_SHA_"):]
    else:
        fail(f"KMSInvalidSigningAlgorithm: {algorithm}")
    print(base64.b64encode(sign_digest(private, digest, bits)).decode())


def az(words):
    if words[:3] != ["keyvault", "key", "sign"]:
        fail("only keyvault key sign is offered")
    v = options(words[3:], ["vault-name", "name", "algorithm", "digest", "query", "output"])
    if v["query"] != "signature" or v["output"] != "tsv":
        fail("unexpected --query or --output")
    digest = base64.b64decode(v["digest"], validate=True)
    algorithm, private = v["algorithm"], key()
    if algorithm[:2] not in ("RS", "ES") or algorithm[2:] not in DIGESTS:
        fail(f"unknown algorithm {algorithm}")
    signature = sign_digest(private, digest, algorithm[2:])
    if algorithm.startswith("ES"):
        r, s = utils.decode_dss_signature(signature)
        size = (private.curve.key_size + 7) // 8
        signature = r.to_bytes(size, "big") + s.to_bytes(size, "big")
    print(base64.b64encode(signature).decode())


def gcloud(words):
    if words[:2] != ["kms", "asymmetric-sign"]:
        fail("only kms asymmetric-sign is offered")
    v = options(words[2:], ["location", "keyring", "key", "version", "input-file",
                            "signature-file"])
    private = key()
    if not isinstance(private, rsa.RSAPrivateKey):
        fail("the stand-in offers RSA_SIGN_RAW keys only")
    with open(v["input-file"], "rb") as f:
        digest_info = f.read()
    # Raw PKCS#1 v1.5: the input is the DigestInfo, padded and signed as it stands.
    size = (private.key_size + 7) // 8
    block = b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info
    numbers = private.private_numbers()
    value = pow(int.from_bytes(block, "big"), numbers.d, numbers.public_numbers.n)
    with open(v["signature-file"], "wb") as f:
        f.write(value.to_bytes(size, "big"))


if __name__ == "__main__":
    {"aws": aws, "az": az, "gcloud": gcloud}[os.path.basename(sys.argv[0])](sys.argv[1:])
