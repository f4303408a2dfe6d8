# Sourced by the fixture scripts of test time-stamping authorities that answer through
# openssl ts -reply: tsa_section NAME SIGNER_CERT SIGNER_KEY CERTS prints one tsa.cnf section
# (SHA-256 only, one-second accuracy, no ordering) with paths under $dir, whose tsaserial file
# the caller makes.

tsa_section() {  # name signer_cert signer_key certs
  cat <<X

[$1]
dir = $dir
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = $2
certs = $4
signer_key = $3
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5.6
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
X
}
