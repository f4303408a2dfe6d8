// Fuzz target for the script signature block reader (the first byte chooses the language, the
// rest is the file). A script that reads must take a signature block and give the same
// signature back with its text and digest unchanged.
#include <cstdint>

#include "asn1/asn1_encoding.h"
#include "authenticode/image_digest.h"
#include "authenticode/script/script_signature.h"
#include "fuzz_check.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto kind = static_cast<TKvScriptKind>(data[0] % 5);
    const ByteView file(data + 1, size - 1);
    TKvScriptLayout script;
    try {
        script = ReadScriptLayout(file, kind);
    } catch (const EQoScriptError&) {
        return 0;
    }
    FUZZ_CHECK(script.TextEnd >= 0 && script.TextEnd <= static_cast<int64_t>(file.size()));
    const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);
    const ByteArray digest = ScriptDigest(file, script, oid);
    const ByteArray signature = Asn1WriteSequence({Asn1WriteOctetString(ByteArray(70, 0x5A))});
    const ByteArray written = ScriptWithSignature(file, script, signature);
    const TKvScriptLayout again = ReadScriptLayout(written, kind);
    FUZZ_CHECK(again.Signature == signature);
    FUZZ_CHECK(again.TextEnd == script.TextEnd);
    FUZZ_CHECK(ScriptDigest(written, again, oid) == digest);
    FUZZ_CHECK(ScriptWithSignature(written, again, {}) ==
               ByteArray(file.begin(), file.begin() + script.TextEnd));
    return 0;
}
