// The Authenticode image digest: one pass over the PE file in 16384-byte pieces that hashes
// everything except the checksum field, the certificate directory entry and the certificate
// table, and feeds the PE checksum in the same pass, for signing and for verifying.
#pragma once

#include <cstdint>

#include "authenticode/pe_image.h"
#include "util/byte_array.h"

namespace tessary {

// The digest algorithm of an Authenticode signature.
enum TKvAuthenticodeDigestAlgorithm : int {
    acMD5 = 0,
    acSHA1 = 1,
    acSHA224 = 2,
    acSHA256 = 3,
    acSHA384 = 4,
    acSHA512 = 5
};

// The hash algorithm OID of a digest algorithm; empty for any other value.
ByteArray AuthenticodeDigestAlgorithmToOID(int algorithm);

// The digest that signing puts into the signature, over the file as it will be once the padding
// is written in front of the certificate table: regions A, B and C (to image.SignedLength()),
// then image.Padding(). Resets image.Checksum() and feeds it everything hashed, so that it
// covers the future file but for the checksum field, the directory entry and the table.
// Returns 0, AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST, or AUTHENTICODE_ERROR_IO when a read came
// back short (the file changed during the pass).
int ComputeSigningImageDigest(TQoPEImage& image, ByteView hashOID, ByteArray& digest);
// The same digest over the regions up to end and the padding after it, over the file as it is
// now (the certificate directory entry is not looked at): what signing computed, when end is
// the length it signed. Returns 0, AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST or
// AUTHENTICODE_ERROR_IO when a read came back short.
int ComputeImageDigestUpTo(TQoPEImage& image, ByteView hashOID, int64_t end, ByteArray& digest);
// The same as ComputeSigningImageDigest, raising EKorvaneError with the code on failure.
ByteArray ComputeSigningImageDigest(TQoPEImage& image, ByteView hashOID);

// What verifying a signed file computes.
struct TKvVerifyingImageDigest {
    ByteArray ActualDigest;
    uint32_t ActualChecksum = 0;  // of the whole file, as it stands
    // The sum of everything before the table except the checksum field and the directory
    // entry, left unfinished for removing the signature.
    TChecksumContext BaseChecksum;
};

// The digest of a file with a certificate table at image.CertTableOffset(): regions A, B and C
// up to the table, then whatever follows the table (nothing in a file as signers write it).
// Returns 0, AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST when no hash function
// supports hashOID, or AUTHENTICODE_ERROR_IO when a read ends early.
int ComputeVerifyingImageDigest(TQoPEImage& image, ByteView hashOID,
                                TKvVerifyingImageDigest& result);

}  // namespace tessary
