#include "authenticode/image_digest.h"

#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"

namespace tessary {

namespace {

// The region boundaries of the header: the checksum field and the certificate directory entry
// are left out of the digest.
struct TKvRegions {
    int64_t ChecksumField;  // 4 bytes
    int64_t Directory;      // 8 bytes
};

TKvRegions RegionsOf(const TQoPEImage& image) {
    return {image.ChecksumFieldOffset(), image.CertDirectoryOffset()};
}

}  // namespace

ByteArray AuthenticodeDigestAlgorithmToOID(int algorithm) {
    switch (algorithm) {
        case acMD5:
            return DigestAlgorithmToOID(algMD5);
        case acSHA1:
            return DigestAlgorithmToOID(algSHA1);
        case acSHA224:
            return DigestAlgorithmToOID(algSHA224);
        case acSHA256:
            return DigestAlgorithmToOID(algSHA256);
        case acSHA384:
            return DigestAlgorithmToOID(algSHA384);
        case acSHA512:
            return DigestAlgorithmToOID(algSHA512);
        default:
            return {};
    }
}

namespace {

// Regions A, B and C up to end and the zero padding that brings end to a multiple of 16, into
// the digest and (when given) the running checksum. The checksum is summed on the reading
// thread while the digest runs here. False when a read came back short.
bool HashImageUpTo(TQoPEImage& image, TQoHashFunction& hash, int64_t end,
                   TChecksumContext* checksum) {
    const auto sum = [&](ByteView piece) {
        if (checksum) ChecksumUpdate(*checksum, piece);
    };
    const auto digestPiece = [&](ByteView piece) { hash.Update(piece); };
    const TKvRegions r = RegionsOf(image);
    const bool complete = image.ReadRegion(0, r.ChecksumField, digestPiece, sum) &&
                          image.ReadRegion(r.ChecksumField + 4, r.Directory, digestPiece, sum) &&
                          image.ReadRegion(r.Directory + 8, end, digestPiece, sum);
    if (!complete) return false;
    const ByteArray padding(static_cast<size_t>((16 - end % 16) % 16), 0);
    sum(padding);
    digestPiece(padding);
    return true;
}

// The digest up to end, feeding checksum (reset first) when given; a short read leaves the
// checksum reset and gives AUTHENTICODE_ERROR_IO.
int DigestUpTo(TQoPEImage& image, ByteView hashOID, int64_t end, ByteArray& digest,
               TChecksumContext* checksum) {
    digest.clear();
    if (!image.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        TQoHashFunction hash(hashOID);
        if (checksum) ChecksumInit(*checksum);
        if (!HashImageUpTo(image, hash, end, checksum)) {
            if (checksum) ChecksumInit(*checksum);
            return AUTHENTICODE_ERROR_IO;
        }
        digest = hash.Finish();
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

}  // namespace

int ComputeSigningImageDigest(TQoPEImage& image, ByteView hashOID, ByteArray& digest) {
    const int64_t end = image.SignedLength();
    int result = DigestUpTo(image, hashOID, end, digest, &image.Checksum());
    // A file whose length changed during the pass: a digest of part of it would describe
    // neither version.
    if (result == 0 && image.SignedLength() != end) {
        ChecksumInit(image.Checksum());
        digest.clear();
        result = AUTHENTICODE_ERROR_IO;
    }
    if (result == 0) image.SetSigningPass(end, ByteArray(hashOID.begin(), hashOID.end()), digest);
    return result;
}

int ComputeImageDigestUpTo(TQoPEImage& image, ByteView hashOID, int64_t end, ByteArray& digest) {
    return DigestUpTo(image, hashOID, end, digest, nullptr);
}

ByteArray ComputeSigningImageDigest(TQoPEImage& image, ByteView hashOID) {
    ByteArray digest;
    if (int result = ComputeSigningImageDigest(image, hashOID, digest); result != 0)
        throw EKorvaneError(result, "The image digest could not be computed");
    return digest;
}

int ComputeVerifyingImageDigest(TQoPEImage& image, ByteView hashOID,
                                TKvVerifyingImageDigest& result) {
    result = TKvVerifyingImageDigest{};
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        TQoHashFunction hash(hashOID);
        TChecksumContext full;
        ChecksumInit(full);
        ChecksumInit(result.BaseChecksum);
        // Both checksums are summed on the reading thread while the digest runs here.
        const auto sums = [&](ByteView piece) {
            ChecksumUpdate(full, piece);
            ChecksumUpdate(result.BaseChecksum, piece);
        };
        const auto digestPiece = [&](ByteView piece) { hash.Update(piece); };
        const auto fullOnly = [&](ByteView piece) { ChecksumUpdate(full, piece); };
        const TKvRegions r = RegionsOf(image);
        const int64_t table = image.CertTableOffset();
        const int64_t tableEnd = table + image.CertTableSize();
        const int64_t end = image.FileSize();
        // Bytes after the table are no part of it: they are hashed like the rest of the file,
        // so that no signature vouches for a file with unsigned bytes added at its end.
        const bool complete =
            image.ReadRegion(0, r.ChecksumField, digestPiece, sums) &&
            image.ReadRegion(r.ChecksumField + 4, r.Directory, digestPiece, sums) &&
            image.ReadRegion(r.Directory, r.Directory + 8, fullOnly) &&
            image.ReadRegion(r.Directory + 8, table, digestPiece, sums) &&
            image.ReadRegion(table, tableEnd, fullOnly) &&
            image.ReadRegion(tableEnd, end, digestPiece, fullOnly);
        if (!complete) return AUTHENTICODE_ERROR_IO;
        result.ActualChecksum = ChecksumFinish(full, static_cast<uint32_t>(end));
        result.ActualDigest = hash.Finish();
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

}  // namespace tessary
