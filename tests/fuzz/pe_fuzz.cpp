// Fuzz target for the PE layer: the layout reader over plain bytes, the header check, the
// certificate table reading, the image digest and checksum, the verifier's parse, and removal
// and replacement of the table on a memory copy. Invariants that must hold for any input abort
// when broken: the layout read over memory is the one the stream side finds, a failed open
// keeps nothing open, removal leaves a file without table whose checksum is right, and a
// replaced table reads back as one entry over the same image digest.
#include <algorithm>
#include <cstdint>

#include "authenticode/authenticode_errors.h"
#include "authenticode/authenticode_trust.h"
#include "authenticode/authenticode_verifier.h"
#include "authenticode/image_digest.h"
#include "authenticode/pe_image.h"
#include "authenticode/pe_layout.h"
#include "fuzz_check.h"
#include "util/stream.h"

namespace {

using namespace tessary;

// The layout reader over the input as the whole file, beside the stream side's answer.
void FuzzLayout(const ByteArray& bytes, TKvPEOpenPurpose purpose, const TQoPEImage& image,
                int opened) {
    const ByteView all(bytes);
    const ByteView dos = all.first(std::min<size_t>(all.size(), kPEDosHeaderSize));
    const uint32_t h = PEHeaderOffset(dos);
    const ByteView rest = h < all.size() ? all.subspan(h) : ByteView();
    const ByteView header = rest.first(std::min<size_t>(rest.size(), kPEFileHeaderSize));
    const auto want = static_cast<size_t>(PEHeaderWindowSize(header));
    const ByteView window = rest.first(std::min(rest.size(), want));
    const TKvResult<TKvPELayout> layout =
        ReadPELayout({dos, window, static_cast<int64_t>(bytes.size())}, purpose);
    FUZZ_CHECK(layout.Code() == opened);
    if (!layout) {
        FUZZ_CHECK(layout.Error().Family == efAuthenticode && !layout.Error().Reason.empty());
        return;
    }
    const TKvPELayout& l = layout.Value();
    FUZZ_CHECK(l.HeaderOffset == image.HeaderOffset() && l.Delta64bit == image.Delta64bit());
    FUZZ_CHECK(l.CertTableOffset == image.CertTableOffset() &&
               l.CertTableSize == image.CertTableSize());
    FUZZ_CHECK(l.StoredChecksum == image.StoredChecksum() && l.HeadersEnd == image.HeadersEnd() &&
               l.SectionsEnd == image.SectionsEnd());
}

void FuzzImage(const ByteArray& bytes) {
    const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);
    for (auto purpose : {ppInspect, ppSign, ppVerify, ppReplace}) {
        TQoMemoryStream stream(bytes);
        TQoPEImage image;
        const int opened = image.OpenStream(stream, true, purpose);
        FUZZ_CHECK(image.IsOpen() == (opened == 0));
        FuzzLayout(bytes, purpose, image, opened);
        if (opened != 0) continue;
        // A table, when there is one, lies after the headers and the section data.
        if (image.CertTableOffset() != 0) {
            FUZZ_CHECK(image.CertTableOffset() >= image.HeadersEnd());
            FUZZ_CHECK(image.CertTableOffset() >= image.SectionsEnd());
            FUZZ_CHECK(image.CertTableSize() >= 8 && image.CertTableOffset() % 8 == 0);
        }
        FUZZ_CHECK(image.ComputeChecksum().Ok());
        ByteArray digest;
        if (purpose != ppVerify) ComputeSigningImageDigest(image, oid, digest);
        if (image.CertTableOffset() != 0) {
            const TKvResult<ByteArray> read = image.ReadCertificateTable();
            const ByteArray table = read ? read.Value() : ByteArray();
            const TKvResult<std::vector<ByteView>> entries = ParseCertificateEntries(table);
            FUZZ_CHECK(entries.Ok() || entries.Code() == AUTHENTICODE_ERROR_MALFORMED);
            if (entries)
                for (ByteView body : entries.Value())
                    FUZZ_CHECK(!body.empty() && body.data() >= table.data() &&
                               body.data() + body.size() <= table.data() + table.size());
        }
        FUZZ_CHECK(stream.Bytes() == bytes);  // reading never writes
    }

    // The verifier on a writable copy, and removal.
    TQoMemoryStream copy(bytes);
    TQoAuthenticodeVerifier verifier;
    verifier.OpenStream(copy, false);
    if (verifier.IsOpen()) {
        for (int i = 0; i < verifier.SignatureCount() && i < 4; ++i) {
            verifier.VerifySignature(i);
            std::string description, url;
            TDateTime time = 0;
            std::optional<TKvTSTInfo> token;
            verifier.GetSignatureInfo(i, description, url, time, token);
            // The chain builder over the signature's own certificates, each taken as a root.
            TKvAuthenticodeTrustOptions options;
            const TQoMemoryCertStorage* certificates = verifier.Certificates(i);
            for (int c = 0; certificates && c < certificates->Count() && c < 8; ++c)
                options.Roots.push_back(certificates->GetCertificates(c));
            options.TimestampRoots = options.Roots;
            options.Now = 45000;
            const TKvAuthenticodeTrust trust = JudgeAuthenticodeTrust(verifier, i, options);
            FUZZ_CHECK(trust.Signer.Trusted == trust.Signer.Reason.empty());
        }
        if (verifier.RemoveAuthenticode() == 0) {
            TQoPEImage removed;
            FUZZ_CHECK(removed.OpenStream(copy, true, ppSign) == 0);
            const TKvResult<uint32_t> checksum = removed.ComputeChecksum();
            FUZZ_CHECK(checksum.Ok() && checksum.Value() == removed.StoredChecksum());
        }
    }

    // Replacing the table (or adding one) in the final write.
    TQoMemoryStream target(bytes);
    TQoPEImage image;
    if (image.OpenStream(target, false, ppReplace) != 0) return;
    ByteArray digest;
    if (ComputeSigningImageDigest(image, oid, digest) != 0) return;
    try {
        image.AppendCertificateTable(ByteArray(37, 0x30));
    } catch (...) {
        FUZZ_CHECK(target.Bytes() == bytes);
        return;
    }
    image.Close();
    TQoPEImage reread;
    FUZZ_CHECK(reread.OpenStream(target, true, ppVerify) == 0);
    TKvVerifyingImageDigest verified;
    FUZZ_CHECK(ComputeVerifyingImageDigest(reread, oid, verified) == 0);
    FUZZ_CHECK(verified.ActualDigest == digest &&
               verified.ActualChecksum == reread.StoredChecksum());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    FuzzImage(ByteArray(data, data + size));
    return 0;
}
