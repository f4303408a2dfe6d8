// The script layer against scripts signed by osslsigncode (PowerShell and its XML forms in UTF-8
// with and without byte order mark, UTF-16 LE, LF and CR LF): the digest both sides compute,
// the signed file byte for byte, the round trip; the Script Host forms; damaged blocks.
#include <gtest/gtest.h>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "authenticode/image_digest.h"
#include "authenticode/indirect_data.h"
#include "authenticode/script/script_signature.h"
#include "cli/signing_run_fixture.h"
#include "util/text.h"

namespace tessary {
namespace {

using test::ShellQuote;

ByteArray Bytes(std::string_view s) { return ByteArray(s.begin(), s.end()); }
ByteArray Utf16File(std::u16string_view text) {
    ByteArray b{0xFF, 0xFE};
    const ByteArray body = Utf16ToBytes(text, false);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The digest inside a signature's SpcIndirectDataContent, found by its DigestInfo's shape.
TKvIndirectData ContentOfSignature(const std::string& signatureFile) {
    const ByteArray der = test::ReadFile(signatureFile);
    for (size_t i = 0; i + 2 < der.size(); ++i) {
        if (der[i] != 0x30) continue;
        try {
            const TKvAsn1Element e = Asn1ReadFirst(ByteView(der).subspan(i));
            const TKvIndirectData d = ReadIndirectData(e.Raw);
            if (d.DataType == OID_SPC_SIPINFO) return d;
        } catch (const EKorvaneError&) {
        }
    }
    ADD_FAILURE() << "no SpcIndirectDataContent in " << signatureFile;
    return {};
}

struct Sample {
    const char* Name;
    ByteArray Text;
};

TEST(ScriptSignature, DigestAndBlockAreThoseOfAnIndependentSigner) {
    test::RequireTools({"osslsigncode"});
    const test::SigningIdentity id = test::MakeIdentity("script-pw");
    test::TempDir dir;
    const std::vector<Sample> samples = {
        {"crlf.ps1", Bytes("Write-Host \"hi\"\r\n$a = 1\r\n")},
        {"lf-no-final-break.ps1", Bytes("Write-Host \"hi\"\n$a = 1")},
        {"bom.psm1", Bytes("\xEF\xBB\xBF"
                           "function F { 'h\xC3\xA9' }\n")},
        {"utf8.psd1", Bytes("@{ Name = 'caf\xC3\xA9' }\r\n")},
        {"utf16.ps1", Utf16File(u"Write-Host \"h\u00e9\u4e2d\"\r\n")},
        {"types.ps1xml", Bytes("<?xml version=\"1.0\"?>\n<Types></Types>\n")},
        {"cmd.cdxml", Utf16File(u"<?xml version=\"1.0\"?>\r\n<PowerShellMetadata/>\r\n")},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.Name);
        const std::string path = dir / s.Name, signedPath = dir / ("signed-" + std::string(s.Name));
        test::WriteFile(path, s.Text);
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                    ShellQuote(id.Password) + " -h sha256 -in " + ShellQuote(path) + " -out " +
                    ShellQuote(signedPath));
        test::RunOk("osslsigncode extract-signature -in " + ShellQuote(signedPath) + " -out " +
                    ShellQuote(path + ".p7"));
        const TKvScriptKind kind = *ScriptKindOfName(s.Name);
        const ByteArray theirs = test::ReadFile(signedPath);
        const TKvScriptLayout plain = ReadScriptLayout(s.Text, kind);
        const TKvScriptLayout signed_ = ReadScriptLayout(theirs, kind);
        EXPECT_TRUE(plain.Signature.empty());
        ASSERT_FALSE(signed_.Signature.empty());
        EXPECT_EQ(signed_.Signature, test::ReadFile(path + ".p7"));
        const TKvIndirectData content = ContentOfSignature(path + ".p7");
        const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);
        EXPECT_EQ(ScriptDigest(s.Text, plain, oid), content.Digest);
        EXPECT_EQ(ScriptDigest(theirs, signed_, oid), content.Digest);
        EXPECT_EQ(BuildScriptIndirectData(kind, oid, content.Digest),
                  BuildIndirectData(content.DataType, content.Value, oid, content.Digest));
        EXPECT_EQ(ScriptWithSignature(s.Text, plain, signed_.Signature), theirs);
        EXPECT_EQ(ScriptWithSignature(theirs, signed_, {}), s.Text);
    }
}

TEST(ScriptSignature, EveryLanguageKeepsItsTextAndOneBlock) {
    const ByteArray first = Asn1WriteSequence({Asn1WriteOctetString(ByteArray(300, 0x11))});
    const ByteArray second = Asn1WriteSequence({Asn1WriteOctetString(ByteArray(90, 0x22))});
    const std::vector<Sample> samples = {
        {"a.js", Bytes("WScript.Echo(\"hi\");\n")},
        {"a.vbs", Bytes("WScript.Echo \"hi\"\r\n")},
        {"a.wsf", Bytes("<job><script language=\"VBScript\">WScript.Echo 1</script></job>")},
        {"a.PS1", Utf16File(u"'x'")},
        {"a.psc1", Bytes("<?xml version=\"1.0\"?><PSConsoleFile/>")},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.Name);
        const TKvScriptKind kind = *ScriptKindOfName(s.Name);
        const ByteArray once = ScriptWithSignature(s.Text, ReadScriptLayout(s.Text, kind), first);
        const TKvScriptLayout read = ReadScriptLayout(once, kind);
        EXPECT_EQ(read.Signature, first);
        EXPECT_EQ(read.TextEnd, static_cast<int64_t>(s.Text.size()));
        const ByteArray twice = ScriptWithSignature(once, read, second);
        const TKvScriptLayout again = ReadScriptLayout(twice, kind);
        EXPECT_EQ(again.Signature, second);
        EXPECT_EQ(ScriptWithSignature(twice, again, {}), s.Text);
        const std::string begin(ScriptCommentForm(kind).BeginLine);
        const ByteArray needle =
            s.Text[0] == 0xFF ? Utf16ToBytes(std::u16string(begin.begin(), begin.end()), false)
                              : Bytes(begin);
        int blocks = 0;
        for (auto at = twice.begin();
             (at = std::search(at, twice.end(), needle.begin(), needle.end())) != twice.end(); ++at)
            ++blocks;
        EXPECT_EQ(blocks, 1);
    }
    EXPECT_FALSE(ScriptKindOfName("script.ps1.txt"));
    EXPECT_FALSE(ScriptKindOfName("dir.js/readme"));
}

TEST(ScriptSignature, DamagedScriptsAreRefusedInWords) {
    const ByteArray der = Asn1WriteSequence({Asn1WriteOctetString(ByteArray(100, 0x33))});
    const ByteArray text = Bytes("Write-Host 1\r\n");
    const ByteArray good = ScriptWithSignature(text, ReadScriptLayout(text, skPowerShell), der);
    const std::string g(good.begin(), good.end());
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Says;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = g;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string body = g.substr(g.find("\r\n# ", g.find("Begin")) + 2, 6);
    const std::vector<Case> cases = {
        {"garbage Base64", replaced(body, "# M!$%"), "Base64"},
        {"Base64 of no DER", replaced(body, "# AAAA"), "signature"},
        {"text after the block", g + "Write-Host 2\r\n", "after its signature block"},
        {"no end line", g.substr(0, g.find("# SIG # End")), "no end line"},
        {"foreign line", replaced(body, "#" + body.substr(2)), "another form"},
        {"begin line without its break", "x# SIG # Begin signature block\r\n", "damaged form"},
        {"not UTF-8", "Write-Host \"\xE9\"\r\n", "neither UTF-8"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0x", 4), "big-endian"},
        {"odd UTF-16", std::string("\xFF\xFEx", 3), "odd number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            ReadScriptLayout(Bytes(c.Bytes), skPowerShell);
            ADD_FAILURE() << "accepted";
        } catch (const EQoScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tessary
