// The layout rules signing and removal stand on, on real mingw-built images crafted into the
// faulty shapes: tables that are not a table, directories that are not there, files that change
// under the digest pass, padding after removal, non-regular files, and replacing a table in one
// final write that puts every byte back when it fails.
#include "authenticode/pe_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "authenticode/authenticode_errors.h"
#include "authenticode/image_digest.h"
#include "authenticode/pe_image.h"
#include "authenticode_fixtures.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::ShellQuote;
using test::TempDir;
using test::WriteFile;

std::string Fixture(const std::string& name) { return test::BuiltFixture("pe/" + name); }

using test::DirectoryAt;
using test::LE32;
using test::PutLE32;

// pefile's checksum of a file, and whether the stored field equals it.
bool PefileChecksumAgrees(const std::string& path) {
    return test::RunOk(test::Python() +
                       " -c 'import pefile,sys; p=pefile.PE(sys.argv[1], fast_load=True); "
                       "print(p.generate_checksum()==p.OPTIONAL_HEADER.CheckSum)' " +
                       ShellQuote(path)) == "True\n";
}

ByteArray Sign(TQoPEImage& image, size_t blobSize) {
    ByteArray digest;
    EXPECT_EQ(ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256), digest),
              0);
    image.AppendCertificateTable(ByteArray(blobSize, 0x30));
    return digest;
}

// The layout comes from the DOS header and the bytes from H to the end of the section table
// alone: the rest of the file is never looked at, however large it is said to be; headers cut
// short of what they announce are an I/O fault, whatever the file size.
TEST(PELayout, ReadFromTheHeadersAlone) {
    for (const char* name : {"hello32.exe", "hello64.exe"}) {
        SCOPED_TRACE(name);
        const ByteArray file = ReadFile(Fixture(name));
        const ByteView all(file);
        const ByteView dos = all.first(kPEDosHeaderSize);
        const uint32_t h = PEHeaderOffset(dos);
        ASSERT_EQ(h, LE32(file, 60));
        const auto size = static_cast<size_t>(PEHeaderWindowSize(all.subspan(h, 24)));
        const ByteView window = all.subspan(h, size);
        const uint16_t sections = static_cast<uint16_t>(file[h + 6] | file[h + 7] << 8);
        const uint16_t optional = static_cast<uint16_t>(file[h + 20] | file[h + 21] << 8);
        EXPECT_EQ(size, std::max<size_t>(176, 24u + optional + 40u * sections));

        const int64_t claimed = static_cast<int64_t>(file.size()) + (int64_t{1} << 30);
        const TKvResult<TKvPELayout> layout = ReadPELayout({dos, window, claimed}, ppInspect);
        ASSERT_TRUE(layout.Ok()) << layout.Error().Reason;
        EXPECT_EQ(layout.Value().HeaderOffset, h);
        EXPECT_EQ(layout.Value().Delta64bit, std::string(name) == "hello64.exe" ? 16u : 0u);
        EXPECT_EQ(layout.Value().StoredChecksum, LE32(file, h + 88));
        EXPECT_EQ(layout.Value().CertTableOffset, 0u);
        EXPECT_EQ(layout.Value().CertDirectoryOffset(), static_cast<int64_t>(DirectoryAt(file)));
        // A signing run on the same bytes would append at the claimed size.
        EXPECT_TRUE(ReadPELayout({dos, window, claimed}, ppSign).Ok());

        const TKvResult<TKvPELayout> cut =
            ReadPELayout({dos, window.first(size - 1), claimed}, ppInspect);
        EXPECT_EQ(cut.Code(), AUTHENTICODE_ERROR_IO);
        EXPECT_EQ(cut.Error().Family, efAuthenticode);
        EXPECT_FALSE(cut.Error().Reason.empty());
    }
}

TEST(PELayout, DirectoryEntriesThatAreNoTableAreRefusedAndNothingIsCut) {
    TempDir dir;
    for (const char* name : {"hello32.exe", "hello64.exe"}) {
        const ByteArray original = ReadFile(Fixture(name));
        const size_t entry = DirectoryAt(original);
        struct Case {
            const char* Name;
            uint32_t Offset, Size;
            size_t Tail;  // bytes appended to the file
        } cases[] = {
            {"headers to the end", 0x40, static_cast<uint32_t>(original.size() - 0x40), 0},
            {"the last section's data", static_cast<uint32_t>(original.size() - 0x200), 0x200, 0},
            {"four bytes at the end", static_cast<uint32_t>(original.size()), 4, 4},
            {"unaligned", static_cast<uint32_t>(original.size() + 4), 12, 16},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.Name);
            ByteArray bytes = original;
            bytes.resize(bytes.size() + c.Tail, 0x11);
            PutLE32(bytes, entry, c.Offset);
            PutLE32(bytes, entry + 4, c.Size);
            const std::string path = dir / "crafted.exe";
            WriteFile(path, bytes);
            for (auto purpose : {ppVerify, ppReplace, ppInspect}) {
                TQoPEImage image;
                EXPECT_EQ(image.OpenFile(path, false, purpose), AUTHENTICODE_ERROR_MALFORMED);
                EXPECT_EQ(image.RemoveCertificateTable(TChecksumContext{}),
                          AUTHENTICODE_ERROR_NOT_OPEN);
            }
            EXPECT_EQ(ReadFile(path), bytes);
        }
    }
}

// A real program whose optional header counts four data directories: the section table starts
// where the certificate entry would be, so there is no entry to read or write.
TEST(PELayout, FewerThanFiveDirectoriesHaveNoCertificateEntry) {
    ByteArray bytes = ReadFile(Fixture("hello32.exe"));
    const uint32_t h = LE32(bytes, 60);
    const uint32_t optionalSize = bytes[h + 20] | bytes[h + 21] << 8;
    const uint32_t sections = bytes[h + 6] | bytes[h + 7] << 8;
    ASSERT_EQ(optionalSize, 224u);
    const size_t from = h + 24 + optionalSize, to = h + 24 + 96 + 4 * 8;
    std::copy(bytes.begin() + from, bytes.begin() + from + 40 * sections, bytes.begin() + to);
    std::fill(bytes.begin() + to + 40 * sections, bytes.begin() + from + 40 * sections, 0);
    bytes[h + 20] = 96 + 4 * 8;
    bytes[h + 21] = 0;
    PutLE32(bytes, h + 116, 4);
    // pefile reads the crafted image as a PE with four directories and its sections intact.
    TempDir dir;
    const std::string path = dir / "four.exe";
    WriteFile(path, bytes);
    EXPECT_EQ(test::RunOk(test::Python() +
                          " -c 'import pefile,sys; p=pefile.PE(sys.argv[1]); "
                          "print(len(p.OPTIONAL_HEADER.DATA_DIRECTORY), len(p.sections))' " +
                          ShellQuote(path)),
              "4 " + std::to_string(sections) + "\n");
    TQoPEImage image;
    EXPECT_EQ(image.OpenFile(path, false, ppSign), AUTHENTICODE_ERROR_NOT_PE);
    EXPECT_EQ(image.OpenFile(path, false, ppReplace), AUTHENTICODE_ERROR_NOT_PE);
    EXPECT_EQ(image.OpenFile(path, true, ppVerify), AUTHENTICODE_ERROR_NO_SIGNATURE);
    EXPECT_EQ(ReadFile(path), bytes);
}

// A stream whose file shrinks by `loss` bytes once the first `after` bytes have been read.
class ShrinkingStream : public TQoMemoryStream {
  public:
    ShrinkingStream(ByteArray bytes, int64_t after, int64_t loss)
        : TQoMemoryStream(std::move(bytes)), FAfter(after), FLoss(loss) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t got = TQoMemoryStream::Read(buffer, count);
        FRead += got;
        if (FRead >= FAfter && FLoss > 0) {
            Bytes().resize(Bytes().size() - static_cast<size_t>(FLoss));
            FLoss = 0;
        }
        return got;
    }

  private:
    int64_t FAfter, FLoss, FRead = 0;
};

TEST(PELayout, AShortReadFailsTheSigningDigest) {
    const ByteArray bytes = ReadFile(Fixture("library64.dll"));
    ShrinkingStream stream(bytes, static_cast<int64_t>(bytes.size() / 2), 1000);
    TQoPEImage image;
    ASSERT_EQ(image.OpenStream(stream, false, ppSign), 0);
    ByteArray digest;
    EXPECT_EQ(ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256), digest),
              AUTHENTICODE_ERROR_IO);
    EXPECT_TRUE(digest.empty());
    ShrinkingStream again(bytes, static_cast<int64_t>(bytes.size() / 2), 1000);
    ASSERT_EQ(image.OpenStream(again, false, ppSign), 0);
    EXPECT_THROW(ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256)),
                 EKorvaneError);

    // A file that changes between the digest pass and the write is not written.
    TQoMemoryStream grown(bytes);
    ASSERT_EQ(image.OpenStream(grown, false, ppSign), 0);
    ASSERT_EQ(ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256), digest),
              0);
    grown.Bytes().push_back(1);
    const ByteArray changed = grown.Bytes();
    EXPECT_THROW(image.AppendCertificateTable(ByteArray(100, 1)), EKorvaneError);
    EXPECT_EQ(grown.Bytes(), changed);
}

// Removal and a new signature through the same object: the padding follows the file as it is
// after the cut, so the new table starts on a 16-byte boundary again.
TEST(PELayout, PaddingFollowsTheFileAfterRemoval) {
    TempDir dir;
    const std::string path = dir / "image.exe";
    ByteArray original = ReadFile(Fixture("hello64.exe"));
    original.resize(original.size() + 5, 0x77);
    WriteFile(path, original);
    TQoPEImage image;
    ASSERT_EQ(image.OpenFile(path, false, ppSign), 0);
    Sign(image, 1000);  // 1016-byte table: the signed file ends at 8 mod 16
    image.Close();
    ASSERT_EQ(ReadFile(path).size() % 16, 8u);

    ASSERT_EQ(image.OpenFile(path, false, ppVerify), 0);
    TKvVerifyingImageDigest verified;
    ASSERT_EQ(
        ComputeVerifyingImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256), verified),
        0);
    ASSERT_EQ(image.RemoveCertificateTable(verified.BaseChecksum), 0);
    EXPECT_TRUE(image.Padding().empty());
    Sign(image, 1000);
    const uint32_t tableOffset = image.CertTableOffset();
    image.Close();
    EXPECT_EQ(tableOffset % 16, 0u);
    EXPECT_EQ(tableOffset, original.size() + 11);
    EXPECT_TRUE(PefileChecksumAgrees(path));
}

TEST(PELayout, NonRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TQoPEImage image;
    for (bool readOnly : {true, false}) {
        EXPECT_EQ(image.OpenFile(fifo, readOnly, ppVerify), AUTHENTICODE_ERROR_CANNOT_OPEN_FILE);
        EXPECT_EQ(image.OpenFile(dir.Path().string(), readOnly, ppSign),
                  AUTHENTICODE_ERROR_CANNOT_OPEN_FILE);
    }
    EXPECT_FALSE(image.IsOpen());
}

// A memory stream whose writes or truncation fail once, as a full disk would: a write beyond the
// budget is cut short and raises; the disk then has room again (what was cut frees it).
class FailingStream : public TQoMemoryStream {
  public:
    using TQoMemoryStream::TQoMemoryStream;
    int64_t WriteBudget = INT64_MAX;
    int FailSetSizeAfter = -1;  // calls to SetSize that succeed before they fail; -1: never
    int64_t Write(const void* buffer, int64_t count) override {
        if (count > WriteBudget) {
            // A partial write, as a disk that fills up in the middle of it.
            TQoMemoryStream::Write(buffer, WriteBudget);
            WriteBudget = INT64_MAX;
            throw std::runtime_error("disk full");
        }
        WriteBudget -= count;
        return TQoMemoryStream::Write(buffer, count);
    }
    void SetSize(int64_t newSize) override {
        if (FailSetSizeAfter == 0) {
            FailSetSizeAfter = -1;
            throw std::runtime_error("cannot truncate");
        }
        if (FailSetSizeAfter > 0) --FailSetSizeAfter;
        TQoMemoryStream::SetSize(newSize);
    }
};

// Replacing a table: the digest pass reads the file as it will be without its table, and the
// final write cuts the old table and writes the new one in one step. The result equals removal
// followed by signing; a failure at any point of the write leaves every byte as it was.
TEST(PELayout, ReplacingATableInTheFinalWrite) {
    for (size_t extra : {0, 3, 8, 13}) {
        SCOPED_TRACE(extra);
        ByteArray unsigned_ = ReadFile(Fixture("library32.dll"));
        unsigned_.resize(unsigned_.size() + extra, 0x42);
        const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);

        TQoMemoryStream signedStream(unsigned_);
        TQoPEImage image;
        ASSERT_EQ(image.OpenStream(signedStream, false, ppSign), 0);
        const ByteArray unsignedDigest = Sign(image, 777);
        const ByteArray signed_ = signedStream.Bytes();

        // The reference: remove, then sign again.
        TQoMemoryStream reference(signed_);
        ASSERT_EQ(image.OpenStream(reference, false, ppVerify), 0);
        TKvVerifyingImageDigest verified;
        ASSERT_EQ(ComputeVerifyingImageDigest(image, oid, verified), 0);
        ASSERT_EQ(image.RemoveCertificateTable(verified.BaseChecksum), 0);
        ASSERT_EQ(image.OpenStream(reference, false, ppSign), 0);
        EXPECT_EQ(Sign(image, 2001), unsignedDigest);

        TQoMemoryStream replaced(signed_);
        ASSERT_EQ(image.OpenStream(replaced, false, ppReplace), 0);
        EXPECT_EQ(image.SignedLength(), LE32(signed_, DirectoryAt(signed_)));
        EXPECT_EQ(Sign(image, 2001), unsignedDigest);
        EXPECT_EQ(replaced.Bytes(), reference.Bytes());

        // Replacing an unsigned file signs it.
        TQoMemoryStream fresh(unsigned_);
        ASSERT_EQ(image.OpenStream(fresh, false, ppReplace), 0);
        EXPECT_EQ(Sign(image, 2001), unsignedDigest);
        EXPECT_EQ(fresh.Bytes(), reference.Bytes());

        // Writes failing at every stage, truncation failing: byte-identical afterwards. The new
        // table (500 bytes of signed data, 512 in all) is shorter than the old one, so the
        // write has to cut the file.
        const int64_t newTail = 512;
        const int64_t noFailure = INT64_MAX;
        for (int64_t budget :
             {int64_t{0}, int64_t{5}, newTail - 1, newTail, newTail + 3, noFailure}) {
            for (int failSetSize : {-1, 0}) {
                if ((budget == noFailure) == (failSetSize < 0)) continue;  // one fault at a time
                FailingStream stream(signed_);
                ASSERT_EQ(image.OpenStream(stream, false, ppReplace), 0);
                ByteArray digest;
                ASSERT_EQ(ComputeSigningImageDigest(image, oid, digest), 0);
                stream.WriteBudget = budget;
                stream.FailSetSizeAfter = failSetSize;
                EXPECT_ANY_THROW(image.AppendCertificateTable(ByteArray(500, 0x30)))
                    << budget << " " << failSetSize;
                EXPECT_TRUE(stream.Bytes() == signed_)
                    << budget << " " << failSetSize << " size " << stream.Bytes().size() << " of "
                    << signed_.size() << " first difference at "
                    << std::mismatch(signed_.begin(), signed_.end(), stream.Bytes().begin(),
                                     stream.Bytes().end())
                               .first -
                           signed_.begin();
            }
        }
    }
}

}  // namespace
}  // namespace tessary
