// Hostile PFX and PKCS#8 input: iteration counts that would buy minutes of hashing or cheat
// the MAC, RC2 parameters that ask for huge keys, files above the size limit, thousands of
// certificates, and empty-password files whose first password form decrypts by chance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pki/der_builder.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/pkcs8/pkcs8_private_key.h"
#include "pki/pki_fixtures.h"
#include "pki/x509/algorithm_identifier.h"
#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::der;

const char* const kData = "1.2.840.113549.1.7.1";
const char* const kPbeSha1Rc240 = "1.2.840.113549.1.12.1.6";
const char* const kPbeSha13Des = "1.2.840.113549.1.12.1.3";
const char* const kPbes2 = "1.2.840.113549.1.5.13";
const char* const kPbkdf2 = "1.2.840.113549.1.5.12";

const ByteArray kPbes2Content{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const ByteArray kSalt(8, 0x5A);
const ByteArray kCiphertext(16, 0xC3);

ByteArray Pkcs12Pbe(const char* oid, const ByteArray& count) {
    return Seq({Oid(oid), Seq({Octets(kSalt), Int(count)})});
}

ByteArray Pbes2(const ByteArray& count, const ByteArray& cipher) {
    return Seq({Oid(kPbes2), Seq({Seq({Oid(kPbkdf2), Seq({Octets(kSalt), Int(count)})}), cipher})});
}

ByteArray Aes128Cbc() { return Seq({Oid("2.16.840.1.101.3.4.1.2"), Octets(ByteArray(16, 1))}); }

ByteArray Rc2Cbc(const ByteArray& version) {
    return Seq({Oid("1.2.840.113549.3.2"), Seq({Int(version), Octets(ByteArray(8, 1))})});
}

// pbeWithSHA1AndDES-CBC, a PBES1 scheme.
ByteArray Pbes1(const ByteArray& count) {
    return Seq({Oid("1.2.840.113549.1.5.10"), Seq({Octets(kSalt), Int(count)})});
}

ByteArray Pfx(const ByteArray& authenticatedSafe, const ByteArray& macData = {}) {
    return Seq({Int({3}), Seq({Oid(kData), Ctx(0, {Octets(authenticatedSafe)})}), macData});
}

ByteArray DataInfo(const ByteArray& safeContents) {
    return Seq({Oid(kData), Ctx(0, {Octets(safeContents)})});
}

ByteArray EncryptedInfo(const ByteArray& algorithm, const ByteArray& ciphertext = kCiphertext) {
    return Seq(
        {Oid("1.2.840.113549.1.7.6"),
         Ctx(0, {Seq({Int({0}), Seq({Oid(kData), algorithm, Element(0x80, ciphertext)})})})});
}

ByteArray ShroudedKeyBag(const ByteArray& algorithm) {
    return Seq(
        {Oid("1.2.840.113549.1.12.10.1.2"), Ctx(0, {Seq({algorithm, Octets(kCiphertext)})})});
}

ByteArray MacData(const ByteArray& count) {
    return Seq({Seq({Seq({Oid("1.3.14.3.2.26"), Null()}), Octets(ByteArray(20, 0))}), Octets(kSalt),
                Int(count)});
}

int LoadMessage(const ByteArray& pfx, const std::string& password) {
    TQoPKCS12Message message;
    message.SetPassword(password);
    return message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size()));
}

int LoadPfx(const ByteArray& pfx, const std::string& password, TQoX509Certificate& cert) {
    return cert.LoadFromBufferPFX(pfx.data(), static_cast<int32_t>(pfx.size()), password);
}

ByteArray ExportKey(const TQoX509Certificate& cert) {
    int32_t size = 0;
    cert.SaveKeyToBuffer(nullptr, size);
    ByteArray out(static_cast<size_t>(size));
    if (size > 0) cert.SaveKeyToBuffer(out.data(), size);
    return out;
}

ByteArray Pkcs1Key(const std::string& keyFile) {
    return FromHex(RunOk("openssl rsa -in " + ShellQuote(PkiFixture(keyFile)) +
                         " -traditional -outform DER 2>/dev/null | od -An -v -tx1"));
}

TEST(PfxBoundedWork, IterationCountsAreReadExactlyAndCapped) {
    struct Count {
        const char* Name;
        ByteArray Content;
        bool Accepted;
    };
    const Count counts[] = {
        {"2048", {0x08, 0x00}, true},
        {"10,000,000", {0x00, 0x98, 0x96, 0x80}, true},
        {"10,000,001", {0x00, 0x98, 0x96, 0x81}, false},
        {"2^31-1", {0x7F, 0xFF, 0xFF, 0xFF}, false},
        {"2^32-1", {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"2^32+2048", {0x01, 0x00, 0x00, 0x08, 0x00}, false},
        {"2048 in five octets", {0x00, 0x00, 0x00, 0x08, 0x00}, false},
        {"0", {0x00}, false},
        {"-1", {0xFF}, false},
        {"-2^31", {0x80, 0x00, 0x00, 0x00}, false},
        {"empty", {}, false},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.Name);
        const int32_t read = ReadIterationCount(ByteView(c.Content));
        EXPECT_EQ(read > 0, c.Accepted);
        EXPECT_LE(read, pbeMaxIterationCount);
    }
}

TEST(PfxBoundedWork, HugeIterationCountsAreRefusedWithTheReadersCode) {
    // Each place of a PFX or PKCS#8 file that names an iteration count, with the code its
    // reader gives to malformed parameters. Before the cap, 2^31-1 iterations spun for 23 to
    // 72 minutes in each of them; now the file is refused before any hashing.
    struct Place {
        const char* Name;
        ByteArray (*Build)(const ByteArray& count);
        int RefusedCode;
    };
    const Place places[] = {
        {"MAC", [](const ByteArray& n) { return Pfx(Seq({}), MacData(n)); },
         PKCS12_ERROR_INVALID_MAC_DATA},
        {"PKCS#12 PBE of the safe contents",
         [](const ByteArray& n) { return Pfx(Seq({EncryptedInfo(Pkcs12Pbe(kPbeSha1Rc240, n))})); },
         PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS},
        {"PBES2 of the safe contents",
         [](const ByteArray& n) { return Pfx(Seq({EncryptedInfo(Pbes2(n, Aes128Cbc()))})); },
         PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS},
        {"PKCS#12 PBE of a shrouded key bag",
         [](const ByteArray& n) {
             return Pfx(Seq({DataInfo(Seq({ShroudedKeyBag(Pkcs12Pbe(kPbeSha13Des, n))}))}));
         },
         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        {"PBES2 of a shrouded key bag",
         [](const ByteArray& n) {
             return Pfx(Seq({DataInfo(Seq({ShroudedKeyBag(Pbes2(n, Aes128Cbc()))}))}));
         },
         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        {"PBES1 of a shrouded key bag",
         [](const ByteArray& n) { return Pfx(Seq({DataInfo(Seq({ShroudedKeyBag(Pbes1(n))}))})); },
         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        {"PKCS#8 with a PKCS#12 PBE",
         [](const ByteArray& n) {
             return Seq({Pkcs12Pbe(kPbeSha13Des, n), Octets(kCiphertext)});
         },
         PKCS8_ERROR_INVALID_PARAMETER},
        {"PKCS#8 with PBES2",
         [](const ByteArray& n) {
             return Seq({Pbes2(n, Aes128Cbc()), Octets(kCiphertext)});
         },
         PKCS8_ERROR_INVALID_PARAMETER},
        {"PKCS#8 with PBES1",
         [](const ByteArray& n) {
             return Seq({Pbes1(n), Octets(kCiphertext)});
         },
         PKCS8_ERROR_INVALID_PARAMETER},
    };
    const ByteArray huge[] = {{0x7F, 0xFF, 0xFF, 0xFF},
                              {0x00, 0x98, 0x96, 0x81},
                              {0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                              {0x01, 0x00, 0x00, 0x08, 0x00},
                              {0x00},
                              {0xFF, 0xFF, 0xFF, 0xFF}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.Name);
        const bool pkcs8 = place.RefusedCode == PKCS8_ERROR_INVALID_PARAMETER;
        auto load = [&](const ByteArray& input, const std::string& password) {
            if (!pkcs8) return LoadMessage(input, password);
            TQoPKCS8PrivateKey key;
            return key.LoadFromBuffer(input, password);
        };
        // An ordinary count gets past the parameters (and fails on the made-up contents).
        const int ordinary = load(place.Build({0x08, 0x00}), "secret");
        EXPECT_NE(ordinary, 0);
        EXPECT_NE(ordinary, place.RefusedCode);
        for (const ByteArray& count : huge) {
            SCOPED_TRACE(ToHex(count));
            const ByteArray input = place.Build(count);
            // The empty password tries two forms and so used to take twice as long.
            EXPECT_EQ(load(input, ""), place.RefusedCode);
            EXPECT_EQ(load(input, "secret"), place.RefusedCode);
            // The PFX reader tells a count refused for its size from a malformed one.
            if (!pkcs8) {
                TQoPKCS12Message message;
                message.SetPassword("secret");
                message.LoadFromBuffer(input.data(), static_cast<int32_t>(input.size()));
                const bool positive =
                    (count[0] & 0x80) == 0 &&
                    std::any_of(count.begin(), count.end(), [](uint8_t b) { return b != 0; });
                EXPECT_EQ(message.IterationLimitReached(), positive);
            }
        }
        const ByteArray ordinaryInput = place.Build({0x08, 0x00});
        TQoPKCS12Message message;
        message.LoadFromBuffer(ordinaryInput.data(), static_cast<int32_t>(ordinaryInput.size()));
        EXPECT_FALSE(message.IterationLimitReached());
    }
}

// Malformed SEQUENCE { salt OCTET STRING, iterations INTEGER } parameters: the PKCS#12
// schemes and PBES1 read them through one reader in the PFX and the PKCS#8 loaders alike.
struct MalformedParams {
    const char* Name;
    ByteArray Params;
};

std::vector<MalformedParams> MalformedSaltAndCount() {
    const ByteArray count = Int({0x08, 0x00});
    return {
        {"salt as INTEGER", Seq({Int(kSalt), count})},
        {"salt as constructed OCTET STRING", Seq({Element(0x24, Octets(kSalt)), count})},
        {"salt as UTF8String", Seq({Element(0x0C, kSalt), count})},
        {"fields swapped", Seq({count, Octets(kSalt)})},
        {"count missing", Seq({Octets(kSalt)})},
        {"count as OCTET STRING", Seq({Octets(kSalt), Octets({0x08, 0x00})})},
        {"third field", Seq({Octets(kSalt), count, Int({0x01})})},
        {"empty SEQUENCE", Seq({})},
        {"SET", Set({Octets(kSalt), count})},
        {"NULL", Null()},
        {"count 0", Seq({Octets(kSalt), Int({0x00})})},
        {"count -2048", Seq({Octets(kSalt), Int({0xF8, 0x00})})},
        {"count empty", Seq({Octets(kSalt), Int({})})},
        {"count in five octets", Seq({Octets(kSalt), Int({0x00, 0x00, 0x00, 0x08, 0x00})})},
        {"count 10,000,001", Seq({Octets(kSalt), Int({0x00, 0x98, 0x96, 0x81})})},
    };
}

TEST(PfxBoundedWork, MalformedPbeParametersAreRefusedAlikeByEveryReader) {
    struct Reader {
        const char* Name;
        const char* Scheme;
        bool Pkcs8;
        int RefusedCode;
    };
    const Reader readers[] = {
        {"PKCS#12 PBE of the safe contents", kPbeSha1Rc240, false,
         PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS},
        {"PKCS#12 PBE of a shrouded key bag", kPbeSha13Des, false,
         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        {"PBES1 of a shrouded key bag", "1.2.840.113549.1.5.10", false,
         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        {"PKCS#8 with a PKCS#12 PBE", kPbeSha13Des, true, PKCS8_ERROR_INVALID_PARAMETER},
        {"PKCS#8 with PBES1", "1.2.840.113549.1.5.10", true, PKCS8_ERROR_INVALID_PARAMETER},
    };
    auto load = [](const Reader& reader, const ByteArray& params) {
        const ByteArray algorithm = Seq({Oid(reader.Scheme), params});
        if (reader.Pkcs8) {
            TQoPKCS8PrivateKey key;
            return key.LoadFromBuffer(Seq({algorithm, Octets(kCiphertext)}), "secret");
        }
        if (reader.RefusedCode == PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS)
            return LoadMessage(Pfx(Seq({EncryptedInfo(algorithm)})), "secret");
        return LoadMessage(Pfx(Seq({DataInfo(Seq({ShroudedKeyBag(algorithm)}))})), "secret");
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.Name);
        // Well-formed parameters get past the reader (and fail on the made-up contents).
        const int wellFormed = load(reader, Seq({Octets(kSalt), Int({0x08, 0x00})}));
        EXPECT_NE(wellFormed, 0);
        EXPECT_NE(wellFormed, reader.RefusedCode);
        for (const MalformedParams& params : MalformedSaltAndCount()) {
            SCOPED_TRACE(params.Name);
            EXPECT_EQ(load(reader, params.Params), reader.RefusedCode);
        }
    }
}

TEST(PfxBoundedWork, PbeParameterReaderTakesExactlyOneFilledSequence) {
    const ByteArray fields = Cat({Octets(kSalt), Int({0x08, 0x00})});
    ByteArray salt;
    int32_t iterations = 0;
    ASSERT_TRUE(ReadPBEParameters(Element(0x30, fields), salt, iterations));
    EXPECT_EQ(salt, kSalt);
    EXPECT_EQ(iterations, 2048);
    // The indefinite-length form holds the same fields.
    ASSERT_TRUE(ReadPBEParameters(Cat({{0x30, 0x80}, fields, {0x00, 0x00}}), salt, iterations));
    EXPECT_EQ(iterations, 2048);

    std::vector<MalformedParams> refused = MalformedSaltAndCount();
    refused.push_back({"nothing", {}});
    refused.push_back({"a byte after the SEQUENCE", Cat({Element(0x30, fields), {0x00}})});
    refused.push_back({"a second SEQUENCE", Cat({Element(0x30, fields), Element(0x30, fields)})});
    refused.push_back({"a stray byte inside the SEQUENCE", Element(0x30, Cat({fields, {0xFF}}))});
    refused.push_back({"a truncated field inside the SEQUENCE",
                       Element(0x30, Cat({fields, {0x04, 0x05, 0x01}}))});
    refused.push_back({"SEQUENCE longer than the input", Cat({{0x30, 0x20}, fields})});
    for (const MalformedParams& params : refused) {
        SCOPED_TRACE(params.Name);
        salt = {1};
        iterations = 5;
        EXPECT_FALSE(ReadPBEParameters(params.Params, salt, iterations));
        EXPECT_TRUE(salt.empty());
        EXPECT_EQ(iterations, 0);
    }
}

TEST(PfxBoundedWork, MacIterationFieldCannotStandInForTheCountUsed) {
    // MacData declaring 2^32-1 iterations once verified with a MAC made with one iteration
    // (the count was read through 32 bits and an int32 cast), and 2^32+2048 with one made with
    // 2048. The files are written by an independent writer.
    TempDir dir;
    auto make = [&](const std::string& name, const std::string& options) {
        const std::string out = dir / name;
        RunOk(ShellQuote(Python()) + " " + ShellQuote(SourceDir() + "/tests/tools/make_pfx.py") +
              " " + ShellQuote(out) + " secret " + options + " --key " +
              ShellQuote(PkiFixture("ee.p8")) + " --cert " + ShellQuote(PkiFixture("ee.der")));
        return ReadFile(out);
    };
    TQoX509Certificate honest;
    ASSERT_EQ(LoadPfx(make("honest.pfx", "--iter 2048"), "secret", honest), 0);
    EXPECT_TRUE(honest.PrivateKeyExists());
    const struct {
        const char* Options;
    } cheats[] = {{"--iter 1 --iter-field 4294967295"}, {"--iter 2048 --iter-field 4294969344"}};
    for (const auto& cheat : cheats) {
        SCOPED_TRACE(cheat.Options);
        TQoX509Certificate cert;
        // Refused before any hashing, as a count above the limit.
        EXPECT_EQ(LoadPfx(make("cheat.pfx", cheat.Options), "secret", cert),
                  PKCS12_ERROR_ITERATION_LIMIT);
        EXPECT_EQ(cert.CertificateSize(), 0);
    }
}

TEST(PfxBoundedWork, KeyDerivationsShareOneBudgetPerLoad) {
    // Each count is capped, but a large file could repeat a capped count in bag after bag;
    // the iterations of one load are counted together. Here the budget is set low so that the
    // cases stay quick; the default is four derivations at the highest count.
    auto load = [](const ByteArray& pfx, const std::string& password, int64_t budget) {
        TQoPKCS12Message message;
        message.SetPassword(password);
        message.SetMaxTotalIterations(budget);
        return message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size()));
    };
    const ByteArray count = {0x08, 0x00};

    // The MAC: one derivation, two with the empty password (both forms).
    const ByteArray macOnly = Pfx(Seq({}), MacData(count));
    EXPECT_EQ(load(macOnly, "secret", 2048), PKCS12_ERROR_INVALID_MAC);
    EXPECT_EQ(load(macOnly, "secret", 2047), PKCS12_ERROR_INVALID_MAC_DATA);
    EXPECT_EQ(load(macOnly, "", 4096), PKCS12_ERROR_INVALID_MAC);
    EXPECT_EQ(load(macOnly, "", 4095), PKCS12_ERROR_INVALID_MAC_DATA);

    // A PKCS#12 PBE derives a key and an IV for each password form.
    const ByteArray legacy = Pfx(Seq({EncryptedInfo(Pkcs12Pbe(kPbeSha13Des, count))}));
    EXPECT_EQ(load(legacy, "secret", 4096), PKCS12_ERROR_INVALID_PASSWORD);
    EXPECT_EQ(load(legacy, "secret", 4095), PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS);
    EXPECT_EQ(load(legacy, "", 8192), PKCS12_ERROR_INVALID_PASSWORD);
    EXPECT_EQ(load(legacy, "", 8191), PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS);

    // Encrypted safe contents that decrypt (an empty SEQUENCE under PBES2, AES-128-CBC and
    // PBKDF2-HMAC-SHA1 with the password "secret", made by OpenSSL), repeated: the budget runs
    // out at the copy that would pass it, wherever it sits, and a shrouded key bag counts
    // against the same budget.
    const std::string key =
        RunOk("openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:secret -kdfopt hexsalt:" +
              ToHex(kSalt) + " -kdfopt iter:2048 PBKDF2 | tr -d ':\\n'");
    const ByteArray ciphertext =
        FromHex(RunOk("printf '\\060\\000' | openssl enc -aes-128-cbc -K " + key + " -iv " +
                      ToHex(ByteArray(16, 1)) + " | od -An -v -tx1"));
    ASSERT_EQ(ciphertext.size(), 16u);
    const ByteArray info = EncryptedInfo(Pbes2(count, Aes128Cbc()), ciphertext);
    auto copies = [&](int n, const ByteArray& last) {
        ByteArray infos;
        for (int i = 0; i < n; ++i) infos.insert(infos.end(), info.begin(), info.end());
        infos.insert(infos.end(), last.begin(), last.end());
        return Pfx(Element(0x30, infos));
    };
    EXPECT_EQ(load(copies(5, {}), "secret", 5 * 2048), 0);
    EXPECT_EQ(load(copies(6, {}), "secret", 5 * 2048), PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS);
    EXPECT_EQ(load(copies(6, {}), "secret", pfxMaxTotalIterations), 0);
    const ByteArray keyBag = DataInfo(Seq({ShroudedKeyBag(Pbes2(count, Aes128Cbc()))}));
    const int lastAllowed = load(copies(4, keyBag), "secret", 5 * 2048);  // made-up key bytes
    EXPECT_NE(lastAllowed, 0);
    EXPECT_NE(lastAllowed, PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG);
    EXPECT_EQ(load(copies(5, keyBag), "secret", 5 * 2048), PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG);
    EXPECT_EQ(pfxMaxTotalIterations, 4 * static_cast<int64_t>(pbeMaxIterationCount));
}

TEST(PfxBoundedWork, Rc2KeySizeIsBounded) {
    // An RC2 parameter version of 256 or more is the key size in bits; 2^31-8 once made the
    // reader derive a key of 268 MB from a file of a few hundred bytes.
    const ByteArray huge = {0x7F, 0xFF, 0xFF, 0xF8};
    const ByteArray justAbove = {0x04, 0x08};  // 1032 bits
    for (const ByteArray& version : {huge, justAbove}) {
        SCOPED_TRACE(ToHex(version));
        const ByteArray algorithm = Pbes2({0x01}, Rc2Cbc(version));
        EXPECT_EQ(LoadMessage(Pfx(Seq({DataInfo(Seq({ShroudedKeyBag(algorithm)}))})), "secret"),
                  PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG);
        TQoPKCS8PrivateKey key;
        EXPECT_EQ(key.LoadFromBuffer(Seq({algorithm, Octets(kCiphertext)}), "secret"),
                  PKCS8_ERROR_INVALID_PARAMETER);
        EXPECT_THROW(TQoPKCS5PBE(kPbes2Content, Children(algorithm)[1]),
                     EQoPKCS5InvalidParameterError);
    }
    // The sizes RC2 has are read: 40 bits (version 160) and 1024 bits (version 1024).
    for (const ByteArray& version : {ByteArray{0x00, 0xA0}, ByteArray{0x04, 0x00}}) {
        const ByteArray algorithm = Pbes2({0x01}, Rc2Cbc(version));
        TQoPKCS5PBE pbe(kPbes2Content, Children(algorithm)[1]);
        EXPECT_EQ(pbe.KeyLength(), version[0] == 0 ? 5u : 128u);
    }
}

TEST(PfxBoundedWork, LegacyFilesWithTheEmptyPasswordAlwaysLoad) {
    // Written with the 00 00 terminator; the form without it decrypts the RC2 contents by
    // chance about one time in ten, and was then taken. The MAC now says which form to use.
    TempDir dir;
    const ByteArray expectedKey = Pkcs1Key("ee.key");
    const ByteArray expectedCert = ReadFile(PkiFixture("ee.der"));
    int loaded = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string path = dir / ("empty" + std::to_string(i) + ".pfx");
        RunOk("openssl pkcs12 -export -legacy -in " + ShellQuote(PkiFixture("ee.crt")) +
              " -inkey " + ShellQuote(PkiFixture("ee.key")) + " -passout pass: -out " +
              ShellQuote(path));
        const ByteArray pfx = ReadFile(path);
        TQoX509Certificate cert;
        const int code = LoadPfx(pfx, "", cert);
        EXPECT_EQ(code, 0) << "file " << i;
        if (code == 0 && cert.PrivateKeyExists() && ExportKey(cert) == expectedKey &&
            ByteArray(cert.Binary().begin(), cert.Binary().end()) == expectedCert)
            ++loaded;
        TQoX509Certificate wrong;
        EXPECT_NE(LoadPfx(pfx, "x", wrong), 0) << "file " << i;
        EXPECT_EQ(wrong.CertificateSize(), 0);
    }
    EXPECT_EQ(loaded, 40);
}

TEST(PfxBoundedWork, WrongPasswordsNeverYieldAKey) {
    // With and without a MAC: without one, only the decrypted contents can tell a wrong
    // password, and a form whose output passes the padding check by chance must still fail.
    for (const char* file : {"legacy.pfx", "nomac.pfx", "empty.pfx"}) {
        const ByteArray pfx = ReadFile(PkiFixture(file));
        const bool emptyFile = std::string(file) == "empty.pfx";
        for (int i = 0; i < 60; ++i) {
            const std::string password = i == 0 && !emptyFile ? "" : "wrong" + std::to_string(i);
            TQoX509Certificate cert;
            int code = -1;
            try {
                code = LoadPfx(pfx, password, cert);
            } catch (const EKorvaneError&) {
            }
            EXPECT_NE(code, 0) << file << " " << password;
            EXPECT_FALSE(cert.PrivateKeyExists());
        }
    }
}

TEST(PfxBoundedWork, OversizedFileIsRefusedBeforeItIsRead) {
    // A sparse 3 GiB file was read whole (33 s, 3.1 GB) before the 32 MiB limit applied.
    TempDir dir;
    for (uintmax_t size : {uintmax_t(3) << 30, uintmax_t(asn1MaxBufferLength) + 1}) {
        const std::string path = dir / "huge.pfx";
        { std::ofstream create(path, std::ios::binary); }
        std::filesystem::resize_file(path, size);
        auto stream = platform::OpenFileStream(path, platform::fmOpenRead);
        TQoX509Certificate cert;
        EXPECT_EQ(cert.LoadFromStreamPFX(*stream, "secret", 0), PKCS12_ERROR_INVALID_ASN_DATA);
        EXPECT_EQ(stream->Position(), 0);
        TQoPKCS8PrivateKey key;
        EXPECT_EQ(key.LoadFromStream(*stream, "secret"), PKCS8_ERROR_INVALID_ASN_DATA);
        EXPECT_EQ(stream->Position(), 0);
    }
}

TEST(PfxBoundedWork, ThousandsOfCertificatesLoad) {
    // 4,000 copies of one certificate with its CA once took 67 s (quadratic chain rebuilding
    // and removal from the front); the result must be the same as for one copy.
    const ByteArray ee = ReadFile(PkiFixture("ee.der"));
    const ByteArray ca = ReadFile(PkiFixture("inter.der"));
    const ByteArray key = ReadFile(PkiFixture("ee.p8"));
    auto certBag = [](const ByteArray& der) {
        return Seq({Oid("1.2.840.113549.1.12.10.1.3"),
                    Ctx(0, {Seq({Oid("1.2.840.113549.1.9.22.1"), Ctx(0, {Octets(der)})})})});
    };
    ByteArray bags;
    for (int i = 0; i < 4000; ++i) {
        const ByteArray bag = certBag(i == 1234 ? ca : ee);
        bags.insert(bags.end(), bag.begin(), bag.end());
    }
    for (int i = 0; i < 50; ++i) {
        const ByteArray bag = Seq({Oid("1.2.840.113549.1.12.10.1.1"), Ctx(0, {key})});
        bags.insert(bags.end(), bag.begin(), bag.end());
    }
    const ByteArray pfx = Pfx(Seq({DataInfo(Element(0x30, bags))}));
    TQoPKCS12Message message;
    ASSERT_EQ(message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size())), 0);
    ASSERT_EQ(message.Certificates().Count(), 4000);
    // Every copy of the end-entity certificate is a chain start; the CA issued them.
    EXPECT_EQ(message.Certificates().ChainCount(), 3999);
    EXPECT_TRUE(message.Certificates().GetCertificates(0)->PrivateKeyExists());
    EXPECT_FALSE(message.Certificates().GetCertificates(1234)->PrivateKeyExists());
    TQoX509Certificate cert;
    ASSERT_EQ(LoadPfx(pfx, "", cert), 0);
    EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()), ee);
    EXPECT_EQ(ExportKey(cert), Pkcs1Key("ee.key"));
}

TEST(PfxBoundedWork, DeepNestingGivesCodesNotCrashes) {
    // 100,000 nested SEQUENCEs through every reader of the layer that takes outside bytes.
    const ByteArray definite = Nest({}, 0x30, 100000);
    const ByteArray indefinite = NestIndefinite({}, 0x30, 100000);
    for (const ByteArray* input : {&definite, &indefinite}) {
        SCOPED_TRACE(input == &definite ? "definite" : "indefinite");
        EXPECT_EQ(LoadMessage(*input, ""), PKCS12_ERROR_INVALID_ASN_DATA);
        TQoX509Certificate cert;
        EXPECT_EQ(LoadPfx(*input, "secret", cert), PKCS12_ERROR_INVALID_ASN_DATA);
        TQoPKCS8PrivateKey key;
        EXPECT_EQ(key.LoadFromBuffer(*input, "secret"), PKCS8_ERROR_INVALID_ASN_DATA);
        TQoRelativeDistinguishedName name;
        EXPECT_FALSE(name.LoadFromBytes(*input));
        EXPECT_THROW(TQoPKCS5PBE(kPbes2Content, *input), EQoPKCS5InvalidParameterError);
        EXPECT_THROW(TQoAlgorithmIdentifier::CreateFromBuffer(*input), EKorvaneError);
        // Too long for a certificate; the deepest nesting that fits in one fails as data.
        EXPECT_THROW(cert.LoadFromBuffer(*input), EQoX509Error);
    }
    const ByteArray fits = NestIndefinite({}, 0x30, X509_MAX_CERTIFICATE_SIZE / 4);
    try {
        TQoX509Certificate().LoadFromBuffer(fits);
        ADD_FAILURE() << "loaded";
    } catch (const EQoCertificateError& e) {
        EXPECT_EQ(e.ErrorCode(), X509_ERROR_INVALID_DATA);
    }

    // The contents of a PFX may be a constructed OCTET STRING whose segments are themselves
    // constructed: read within the depth limit, refused beyond it, each byte copied once.
    const ByteArray nopbe = ReadFile(PkiFixture("nopbe.pfx"));
    const auto parts = Children(nopbe);                 // version, authSafe, macData
    const auto authSafe = Children(parts[1]);           // contentType, [0]
    const ByteArray octets = Children(authSafe[1])[0];  // the OCTET STRING
    const ByteArray content(octets.end() - static_cast<ptrdiff_t>(ReadItem(octets, 0).ContentSize),
                            octets.end());
    for (int levels : {200, 100000}) {
        SCOPED_TRACE(levels);
        const ByteArray nested = Nest(Octets(content), 0x24, levels);
        const ByteArray pfx = Rebuild(
            0x30, {parts[0], Rebuild(0x30, {authSafe[0], Rebuild(0xA0, {nested})}), parts[2]});
        TQoX509Certificate cert;
        EXPECT_EQ(LoadPfx(pfx, "secret", cert), levels < 256 ? 0 : PKCS12_ERROR_INVALID_ASN_DATA);
    }
}

}  // namespace
}  // namespace tessary
