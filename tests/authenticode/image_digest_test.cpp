// The Authenticode image digest of mingw-built PE32 and PE32+ files against pesign (files that
// end after their last section on a 16-byte boundary) and against an independent Python
// computation of the regions and the padding (any file), through the API and TessaryInspect.
#include "authenticode/image_digest.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::RunOk;
using test::ShellQuote;
using test::TempDir;
using test::ToHex;
using test::WriteFile;

const char* const kFixtures[] = {"hello32.exe", "hello64.exe", "library32.dll", "library64.dll"};
const char* const kAlgorithms[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};

std::string Fixture(const std::string& name) { return test::BuiltFixture("pe/" + name); }

// Regions A, B and C and the zero padding to a multiple of 16, read from the header by Python
// itself: e_lfanew at 0x3C, PE32+ when the optional header magic is 0x20B. Per file, the hex
// digest under each algorithm name.
std::map<std::string, std::map<std::string, std::string>> PythonDigests(
    const std::vector<std::string>& paths) {
    const std::string script =
        "import hashlib,struct,sys\n"
        "for f in sys.argv[1:]:\n"
        "  d=open(f,'rb').read()\n"
        "  h=struct.unpack_from('<I',d,0x3c)[0]\n"
        "  delta=16 if struct.unpack_from('<H',d,h+24)[0]==0x20b else 0\n"
        "  data=d[:h+88]+d[h+92:h+152+delta]+d[h+160+delta:]+bytes((16-len(d)%16)%16)\n"
        "  for a in ['md5','sha1','sha224','sha256','sha384','sha512']:\n"
        "    print(f, a, hashlib.new(a,data).hexdigest())\n";
    std::string command = test::Python() + " -c " + ShellQuote(script);
    for (const auto& path : paths) command += " " + ShellQuote(path);
    std::istringstream out(RunOk(command));
    std::map<std::string, std::map<std::string, std::string>> digests;
    std::string file, name, hex;
    while (out >> file >> name >> hex) digests[file][name] = hex;
    EXPECT_EQ(digests.size(), paths.size());
    return digests;
}

std::string PesignDigest(const std::string& path) {
    const std::string out = RunOk("pesign --hash --digest_type sha256 -i " + ShellQuote(path));
    EXPECT_EQ(out.rfind("hash: ", 0), 0u) << out;
    return out.substr(6, out.find_first_of("\r\n") - 6);
}

std::string InspectDigest(const std::string& path, const std::string& algorithm) {
    return RunOk(ShellQuote(test::TessaryInspectPath()) + " digest " + ShellQuote(path) + " " +
                 algorithm);
}

ByteArray SigningDigest(const std::string& path, TKvAuthenticodeDigestAlgorithm algorithm) {
    TQoPEImage image;
    EXPECT_EQ(image.OpenFile(path, true, ppInspect), 0) << path;
    return ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(algorithm));
}

// The fixtures, and copies with bytes after the last section: 3 (length 16k + 3, padded with
// 13 zeros), 16 (a multiple of 16 with trailing data) and 29.
class ImageDigest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new TempDir();
        for (const char* name : kFixtures) {
            Files.push_back(Fixture(name));
            for (size_t extra : {3, 16, 29}) {
                ByteArray bytes = ReadFile(Fixture(name));
                for (size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<uint8_t>(i + 1));
                const std::string path = *Dir / (std::to_string(extra) + "-" + name);
                WriteFile(path, bytes);
                Files.push_back(path);
            }
        }
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
        Files.clear();
    }

    static TempDir* Dir;
    static std::vector<std::string> Files;
};

TempDir* ImageDigest::Dir = nullptr;
std::vector<std::string> ImageDigest::Files;

TEST_F(ImageDigest, MatchesPesignOnFilesEndingAfterTheLastSection) {
    for (const char* name : kFixtures) {
        const std::string path = Fixture(name);
        SCOPED_TRACE(path);
        ASSERT_EQ(ReadFile(path).size() % 16, 0u);
        const std::string expected = PesignDigest(path);
        EXPECT_EQ(ToHex(SigningDigest(path, acSHA256)), expected);
        EXPECT_EQ(InspectDigest(path, "sha256"), "sha256: " + expected + "\n");
    }
}

TEST_F(ImageDigest, MatchesPythonRegionsAndPaddingForEveryAlgorithm) {
    const auto all = PythonDigests(Files);
    for (const std::string& path : Files) {
        SCOPED_TRACE(path);
        const auto& expected = all.at(path);
        for (int a = acMD5; a <= acSHA512; ++a) {
            const std::string name = kAlgorithms[a];
            EXPECT_EQ(ToHex(SigningDigest(path, static_cast<TKvAuthenticodeDigestAlgorithm>(a))),
                      expected.at(name))
                << name;
        }
        EXPECT_EQ(InspectDigest(path, "sha1"), "sha1: " + expected.at("sha1") + "\n");
    }
    // SHA-256 is the default.
    EXPECT_EQ(RunOk(ShellQuote(test::TessaryInspectPath()) + " digest " + ShellQuote(Files[1])),
              "sha256: " + all.at(Files[1]).at("sha256") + "\n");
}

TEST_F(ImageDigest, LeavesOutTheChecksumField) {
    ByteArray bytes = ReadFile(Files[0]);
    const uint32_t h = bytes[0x3c] | bytes[0x3d] << 8 | bytes[0x3e] << 16 | bytes[0x3f] << 24;
    for (int i = 0; i < 4; ++i) bytes[h + 88 + i] ^= 0x5a;
    const std::string changed = *Dir / "checksum-changed.exe";
    WriteFile(changed, bytes);
    EXPECT_EQ(SigningDigest(changed, acSHA256), SigningDigest(Files[0], acSHA256));
}

// The verifier's digest of a file signed here equals the signer's digest before signing, and
// the checksums fed by the signing pass and by the verifying pass agree with pefile's.
TEST_F(ImageDigest, SigningAndVerifyingPassesAgree) {
    for (const std::string& source : {Files[1], Files[2], Files[5]}) {
        SCOPED_TRACE(source);
        const std::string path = *Dir / "signed.bin";
        WriteFile(path, ReadFile(source));
        const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);
        ByteArray before;
        {
            TQoPEImage image;
            ASSERT_EQ(image.OpenFile(path, false, ppSign), 0);
            before = ComputeSigningImageDigest(image, oid);
            image.AppendCertificateTable(ByteArray(1000, 0x30));
        }
        TQoPEImage image;
        ASSERT_EQ(image.OpenFile(path, false, ppVerify), 0);
        TKvVerifyingImageDigest verified;
        ASSERT_EQ(ComputeVerifyingImageDigest(image, oid, verified), 0);
        EXPECT_EQ(verified.ActualDigest, before);
        EXPECT_EQ(verified.ActualChecksum, image.StoredChecksum());
        const std::string pefile =
            RunOk(test::Python() +
                  " -c 'import pefile,sys; print(pefile.PE(sys.argv[1]).generate_checksum())' " +
                  ShellQuote(path));
        EXPECT_EQ(std::to_string(verified.ActualChecksum) + "\n", pefile);

        // The base checksum finishes the file once the table is cut off.
        ASSERT_EQ(image.RemoveCertificateTable(verified.BaseChecksum), 0);
        image.Close();
        const std::string after =
            RunOk(test::Python() +
                  " -c 'import pefile,sys; p=pefile.PE(sys.argv[1]); "
                  "print(p.generate_checksum()==p.OPTIONAL_HEADER.CheckSum)' " +
                  ShellQuote(path));
        EXPECT_EQ(after, "True\n");
    }
}

// A stream that claims more bytes than it holds: reads stop at what it holds.
class ShortStream : public TQoMemoryStream {
  public:
    ShortStream(ByteArray bytes, int64_t missing)
        : TQoMemoryStream(std::move(bytes)), FMissing(missing) {}
    int64_t Size() override { return static_cast<int64_t>(Bytes().size()) + FMissing; }
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t left = static_cast<int64_t>(Bytes().size()) - Position();
        return TQoMemoryStream::Read(buffer, std::min(count, std::max<int64_t>(left, 0)));
    }

  private:
    int64_t FMissing;
};

TEST_F(ImageDigest, VerifyingFailures) {
    const std::string path = *Dir / "table.bin";
    WriteFile(path, ReadFile(Files[0]));
    {
        TQoPEImage image;
        ASSERT_EQ(image.OpenFile(path, false, ppSign), 0);
        ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256));
        image.AppendCertificateTable(ByteArray(100, 0x30));
    }
    TQoPEImage image;
    ASSERT_EQ(image.OpenFile(path, true, ppVerify), 0);
    TKvVerifyingImageDigest result;
    EXPECT_EQ(ComputeVerifyingImageDigest(image, ByteArray{0x2a, 0x03}, result),
              AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST);
    EXPECT_EQ(ComputeVerifyingImageDigest(image, DigestAlgorithmToOID(algMD4), result),
              AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST);
    EXPECT_TRUE(AuthenticodeDigestAlgorithmToOID(6).empty());

    // The table's last bytes cannot be read.
    ByteArray bytes = ReadFile(path);
    bytes.resize(bytes.size() - 50);
    ShortStream truncated(bytes, 50);
    TQoPEImage shortImage;
    ASSERT_EQ(shortImage.OpenStream(truncated, true, ppVerify), 0);
    EXPECT_EQ(
        ComputeVerifyingImageDigest(shortImage, AuthenticodeDigestAlgorithmToOID(acSHA256), result),
        AUTHENTICODE_ERROR_IO);
}

}  // namespace
}  // namespace tessary
