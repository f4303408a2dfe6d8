// Signatures as signing services return them, read into the carried form: every form of one
// RSA and one P-256 signature made by openssl gives the same bytes, and what is none says why.
#include "crypto/signature_form.h"

#include <gtest/gtest.h>

#include "crypto/ec/ecdsa.h"
#include "support/test_support.h"
#include "util/base64.h"

namespace tessary {
namespace {

std::string Text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
ByteArray Bytes(const std::string& text) { return ByteArray(text.begin(), text.end()); }

std::string UrlAlphabet(std::string text) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// A signature by openssl over a fixed digest with a fresh key of the kind.
ByteArray OpensslSignature(const test::TempDir& dir, const std::string& keyOptions) {
    const std::string key = dir / "key.pem", digest = dir / "digest", out = dir / "sig";
    test::RunOk("openssl genpkey " + keyOptions + " -out " + key + " 2>/dev/null");
    test::WriteFile(digest, ByteArray(32, 0x5a));
    test::RunOk("openssl pkeyutl -sign -inkey " + key + " -pkeyopt digest:sha256 -in " + digest +
                " -out " + out);
    return test::ReadFile(out);
}

TEST(SignatureForm, EveryFormOfAnRsaSignatureReadsToItsBytes) {
    test::TempDir dir;
    const ByteArray signature =
        OpensslSignature(dir, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    const TKvSignatureShape shape{false, 256};
    const std::string base64 = Base64EncodeToText(signature, false);
    for (const ByteArray& answer :
         {signature, Bytes(base64), Bytes(base64 + "\n"),
          Bytes(Base64EncodeToText(signature, true)), Bytes(UrlAlphabet(base64) + "\r\n")}) {
        const TKvSignatureForm form = ReadSignatureForm(answer, shape);
        EXPECT_EQ(form.Problem, "") << Text(answer);
        EXPECT_EQ(form.Signature, signature);
    }
}

TEST(SignatureForm, EveryFormOfAnEcdsaSignatureReadsToItsDer) {
    test::TempDir dir;
    const ByteArray der = OpensslSignature(dir, "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    ByteArray r, s;
    ASSERT_EQ(EcdsaDecodeSignature(der, r, s), 0);
    // r||s with each half at the order's length, as services that answer in JWS form give it.
    ByteArray raw(64, 0);
    std::copy(r.begin(), r.end(), raw.begin() + (32 - r.size()));
    std::copy(s.begin(), s.end(), raw.begin() + 32 + (32 - s.size()));
    const TKvSignatureShape shape{true, 32};
    for (const ByteArray& answer : {der, raw, Bytes(Base64EncodeToText(der, false) + "\n"),
                                    Bytes(UrlAlphabet(Base64EncodeToText(raw, false)))}) {
        const TKvSignatureForm form = ReadSignatureForm(answer, shape);
        EXPECT_EQ(form.Problem, "");
        EXPECT_EQ(form.Signature, EcdsaEncodeSignature(r, s));
    }
}

TEST(SignatureForm, AnswersThatHoldNoSignatureSayWhy) {
    const ByteArray rsa(256, 0x41);
    const struct {
        ByteArray Answer;
        TKvSignatureShape Shape;
        const char* Says;
    } cases[] = {
        {{}, {false, 256}, "it is empty"},
        {Bytes("error: access denied\n"), {false, 256}, "21 bytes long"},
        {Bytes("c2lnbmF0dXJl\n"), {false, 256}, "as Base64 text it is 9 bytes long"},
        {ByteArray(255, 0xC3), {false, 256}, "255 bytes long"},
        {ByteArray(kMaxSignatureAnswer + 1, 0xC3), {false, 256}, "longer than any signature"},
        {ByteArray(63, 0xC3), {true, 32}, "neither a DER ECDSA signature nor r||s of 64 bytes"},
        // A DER pair whose values are longer than the curve's order allows (P-384 on P-256).
        {EcdsaEncodeSignature(ByteArray(48, 0x7f), ByteArray(48, 0x7f)),
         {true, 32},
         "longer than the certificate's curve allows"},
    };
    for (const auto& c : cases) {
        const TKvSignatureForm form = ReadSignatureForm(c.Answer, c.Shape);
        EXPECT_TRUE(form.Signature.empty()) << c.Says;
        EXPECT_NE(form.Problem.find(c.Says), std::string::npos) << form.Problem;
    }
    // 256 bytes that are all Base64 characters are still a binary signature of that length.
    EXPECT_EQ(ReadSignatureForm(rsa, {false, 256}).Signature, rsa);
}

}  // namespace
}  // namespace tessary
