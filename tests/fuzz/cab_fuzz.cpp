// Fuzz target for the cabinet reader (cabinets to sign or verify come from anywhere). A
// cabinet that reads must take a signature and give it back, and lose it again, without its
// digest changing: the signature's place never leaks into what the signature covers.
#include <cstdint>

#include "asn1/asn1_encoding.h"
#include "authenticode/cab/cabinet_signing.h"
#include "authenticode/image_digest.h"
#include "fuzz_check.h"

using namespace tessary;

namespace {

ByteArray DigestOf(TQoStream& stream, const TKvCabinetLayout& cab) {
    return CabinetDigest(stream, cab, AuthenticodeDigestAlgorithmToOID(acSHA256));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TQoMemoryStream input(ByteArray(data, data + size));
    TKvCabinetLayout cab;
    try {
        cab = ReadCabinetLayout(input);
    } catch (const EQoCabinetError&) {
        return 0;
    }
    FUZZ_CHECK(cab.PrefixEnd <= cab.CabinetSize && cab.CabinetSize <= cab.FileSize);
    const ByteArray digest = DigestOf(input, cab);
    try {
        CabinetSignature(input, cab);
    } catch (const EQoCabinetError&) {
    }
    const ByteArray signature = Asn1WriteSequence({Asn1WriteOctetString(ByteArray(37, 0xA5))});
    for (const ByteArray& s : {signature, ByteArray{}}) {
        TQoMemoryStream written;
        WriteCabinet(input, cab, s, written);
        const TKvCabinetLayout again = ReadCabinetLayout(written);
        FUZZ_CHECK(again.Signed() == !s.empty());
        FUZZ_CHECK(CabinetSignature(written, again) == s);
        FUZZ_CHECK(DigestOf(written, again) == digest);
    }
    return 0;
}
