#include "authenticode/pe_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "support/test_support.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const char* const kFixtures[] = {"hello32.exe", "hello64.exe", "library32.dll", "library64.dll"};

std::string Fixture(const std::string& name) { return test::BuiltFixture("pe/" + name); }

// Reads through at(), so an offset past the end throws instead of reading stray memory. The top
// byte is widened to uint32_t before its shift, because a plain byte of 0x80 or more would be
// promoted to int and shifted into the sign bit.
uint32_t LE32(const ByteArray& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}
// Writes the low byte first: 0x00004550 becomes 50 45 00 00, the characters "PE" and two zeros.
// Four bytes are written even when the header field is two bytes wide, so the neighbouring field
// changes too.
void PutLE32(ByteArray& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// What pefile makes of a file: its own checksum computation, the stored field and the
// certificate directory entry with the file offset where pefile found it.
struct PefileView {
    // TableOffset and TableSize are the raw words of the directory entry, both zero when the file
    // has no table.
    uint32_t Computed = 0, Stored = 0, TableOffset = 0, TableSize = 0;
    // Where the directory entry itself lies, not the table it points to.
    int64_t DirectoryAt = 0;
};

// Runs Python once for the whole list and returns the results keyed by path. Entry 4 of the data
// directories is the certificate table, whose VirtualAddress holds a file offset and not an RVA.
std::map<std::string, PefileView> Pefile(const std::vector<std::string>& files) {
    std::string cmd = test::Python() +
                      " -c 'import pefile,sys\n"
                      "for f in sys.argv[1:]:\n"
                      "  pe=pefile.PE(f, fast_load=True); d=pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]\n"
                      "  print(f, pe.generate_checksum(), pe.OPTIONAL_HEADER.CheckSum,"
                      " d.VirtualAddress, d.Size, d.get_file_offset())'";
    for (const auto& f : files) cmd += " " + test::ShellQuote(f);
    std::istringstream out(test::RunOk(cmd));
    std::map<std::string, PefileView> views;
    std::string name;
    PefileView v;
    // Fields are split at whitespace, so a path containing a space would shift the columns and end
    // the loop early.
    while (out >> name >> v.Computed >> v.Stored >> v.TableOffset >> v.TableSize >> v.DirectoryAt)
        views[name] = v;
    // Catches a script that printed too few lines, and also a path listed twice, since both
    // results would land under one key.
    EXPECT_EQ(views.size(), files.size());
    return views;
}

uint32_t OurChecksum(const std::string& path) {
    TQoPEImage image;
    EXPECT_EQ(image.OpenFile(path, true, ppInspect), 0) << path;
    const TKvResult<uint32_t> checksum = image.ComputeChecksum();
    EXPECT_TRUE(checksum.Ok());
    return checksum ? checksum.Value() : 0;
}

// The signing pass as far as this layer sees it: everything but the checksum field and the
// directory entry, then the padding, into the running checksum.
void FeedSigningChecksum(TQoPEImage& image) {
    // Feeds the context held by the image itself, because AppendCertificateTable continues from
    // that sum to get the checksum it stores.
    auto feed = [&](ByteView piece) { ChecksumUpdate(image.Checksum(), piece); };
    // Regions run from the first offset up to, not including, the second. In a PE32 file with H =
    // 0x80 the field is at 0xD8 and the entry at 0x118, so the pieces are 0..0xD8, 0xDC..0x118 and
    // 0x120 to the end. Both gaps are of even length, so the bytes after them keep their place as
    // low or high half of a word.
    const int64_t field = image.ChecksumFieldOffset(), dir = image.CertDirectoryOffset();
    ASSERT_TRUE(image.ReadRegion(0, field, feed));
    ASSERT_TRUE(image.ReadRegion(field + 4, dir, feed));
    ASSERT_TRUE(image.ReadRegion(dir + 8, image.FileSize(), feed));
    // The zeros add nothing to the sum, but after a file of odd length they complete the held
    // byte's word, so that the table's first byte starts a new word.
    feed(image.Padding());
}

// The base sum a verifier keeps for removal: everything before the table except the checksum
// field and the directory entry.
TChecksumContext BaseChecksum(TQoPEImage& image) {
    // A fresh context, apart from the image's running one. Leaving out the field and the entry
    // equals counting them as zeros, which is what the entry holds after removal.
    TChecksumContext base;
    auto feed = [&](ByteView piece) { ChecksumUpdate(base, piece); };
    const int64_t field = image.ChecksumFieldOffset(), dir = image.CertDirectoryOffset();
    EXPECT_TRUE(image.ReadRegion(0, field, feed));
    EXPECT_TRUE(image.ReadRegion(field + 4, dir, feed));
    // Stops at the table because the sum has to describe the file after the cut. Padding in front
    // of the table stays in the file and is therefore included.
    EXPECT_TRUE(image.ReadRegion(dir + 8, image.CertTableOffset(), feed));
    return base;
}

// A fixed seed gives the same bytes on every run, since the standard defines the output of
// mt19937, so a failure can be repeated.
ByteArray RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    ByteArray b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

TEST(PEChecksum, PiecesCutAnywhereGiveTheWholeSum) {
    // An odd length, so the last byte has no partner and the finish has to deal with it.
    ByteArray data = RandomBytes(70001, 1);
    TChecksumContext whole;
    ChecksumUpdate(whole, data);
    uint32_t expected = ChecksumFinish(whole, static_cast<uint32_t>(data.size()));
    std::mt19937 rng(2);
    for (int round = 0; round < 20; ++round) {
        TChecksumContext pieces;
        size_t at = 0;
        while (at < data.size()) {
            // About one piece in seven is empty, which must leave a held byte alone. The others
            // have odd and even lengths, so cuts fall inside words as well as between them.
            size_t n = std::min<size_t>(rng() % 7 == 0 ? 0 : rng() % 5000, data.size() - at);
            ChecksumUpdate(pieces, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(ChecksumFinish(pieces, static_cast<uint32_t>(data.size())), expected);
    }
    // A held odd byte counts as a word with a zero high byte; the length wraps at 32 bits.
    TChecksumContext odd;
    ChecksumUpdate(odd, ByteArray{0x01, 0x02, 0x03});
    // The words 0x0201 and 0x0003 add up to 0x0204; adding the length 0xFFFFFFFF modulo 2^32 takes
    // one away, giving 0x0203.
    EXPECT_EQ(ChecksumFinish(odd, 0xFFFFFFFF), 0x0201u + 0x03u - 1u);
    TChecksumContext carry;
    ChecksumUpdate(carry, ByteArray{0xFF, 0xFF, 0x02, 0x00});
    EXPECT_EQ(ChecksumFinish(carry, 0), 0x0002u);  // 0xFFFF + 2 folds to 2
}

// The sum as defined: 16-bit little-endian words one at a time with end-around carry, a final
// odd byte as a word of its own. The engine sums eight bytes per step and must agree.
uint32_t ReferenceChecksum(ByteView data, uint32_t length) {
    uint32_t current = 0;
    for (size_t i = 0; i < data.size(); i += 2) {
        current += data[i] + (i + 1 < data.size() ? 256u * data[i + 1] : 0u);
        // One fold is enough: the largest sum is 0xFFFF + 0xFFFF = 0x1FFFE, which folds to 0xFFFF.
        // A sum of exactly 0xFFFF stays as it is and does not become 0, so 0 comes out only for
        // data that is all zeros; the engine must make the same choice.
        if (current > 0xFFFF) current = (current >> 16) + (current & 0xFFFF);
    }
    // The length is added after the last fold and is not folded itself, so the result can be wider
    // than 16 bits.
    return current + length;
}

TEST(PEChecksum, EightByteStepsMatchTheWordByWordSum) {
    struct Case {
        const char* Name;
        ByteArray Data;
    } cases[] = {
        {"random", RandomBytes(100003, 5)},
        {"all ones", ByteArray(1 << 20, 0xFF)},  // carries out of 64 bits on every step
        {"zeros", ByteArray(4096, 0)},
        {"ones then zeros",
         [] {
             ByteArray b(8192, 0);
             // The 4097 ones end one byte into an eight-byte step, so that step mixes ones with
             // zeros and its first word is 0x00FF.
             std::fill(b.begin(), b.begin() + 4097, 0xFF);
             return b;
         }()},
        {"sum of 0xFFFF", ByteArray{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Besides the full data and one byte less, the lengths stop short of one eight-byte step,
        // one byte past the first and one byte past the second. The last case has 10 bytes, so 17
        // is cut to 10 below.
        for (size_t length : {c.Data.size(), c.Data.size() - 1, size_t(7), size_t(9), size_t(17)}) {
            SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(length));
            ByteView data(c.Data.data(), std::min(length, c.Data.size()));
            TChecksumContext context;
            ChecksumUpdate(context, data);
            EXPECT_EQ(ChecksumFinish(context, 1234), ReferenceChecksum(data, 1234));
            // Misaligned start and an odd split: the held byte crosses into the word steps.
            TChecksumContext split;
            const size_t cut = std::min<size_t>(3, data.size());
            ChecksumUpdate(split, data.data(), cut);
            ChecksumUpdate(split, data.data() + cut, data.size() - cut);
            EXPECT_EQ(ChecksumFinish(split, 1234), ReferenceChecksum(data, 1234));
        }
    }
}

TEST(PEChecksum, MatchesPefileOnRealImagesAndVariants) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char* name : kFixtures) {
        ByteArray original = ReadFile(Fixture(name));
        ASSERT_GT(original.size(), 1024u) << name;
        struct Variant {
            const char* Suffix;
            ByteArray Tail;
            bool ScrambleField;
        } variants[] = {
            {"as-is", {}, false},
            {"odd", {0x5A}, false},
            {"appended", RandomBytes(4099, 3), false},
            {"appended-odd", RandomBytes(33333, 4), false},
            {"field", {}, true},
        };
        for (const auto& v : variants) {
            ByteArray bytes = original;
            bytes.insert(bytes.end(), v.Tail.begin(), v.Tail.end());
            // LE32 at 60 gives H, and the checksum field is at H + 88 in both PE32 and PE32+. A
            // changed field must show up in StoredChecksum but leave the computed sum as it was.
            if (v.ScrambleField) PutLE32(bytes, LE32(bytes, 60) + 88, 0xDEADBEEF);
            // The suffix keeps the variants of a fixture from overwriting one another and gives
            // each its own key in the map from Pefile.
            files.push_back(dir / (std::string(name) + "." + v.Suffix));
            WriteFile(files.back(), bytes);
        }
    }
    // Runs after the loop so that one Python process handles the 20 files.
    auto views = Pefile(files);
    for (const auto& f : files) {
        EXPECT_EQ(OurChecksum(f), views[f].Computed) << f;
        TQoPEImage image;
        ASSERT_EQ(image.OpenFile(f, true, ppInspect), 0);
        EXPECT_EQ(image.StoredChecksum(), views[f].Stored) << f;
        EXPECT_EQ(image.CertDirectoryOffset(), views[f].DirectoryAt) << f;
    }
}

// Appends a table to copies of real images of various lengths, then removes it again; pefile
// checks the directory entry and the checksum after each step.
TEST(PECertificateTable, AppendAndRemoveKeepHeaderAndChecksumRight) {
    TempDir dir;
    struct Case {
        const char* Fixture;
        size_t Extra;     // bytes appended to the image first
        size_t BlobSize;  // encoded signed data
        size_t Padding;   // expected zeros before the table
        size_t Trailing;  // expected zeros after the blob
    } cases[] = {
        {"hello32.exe", 0, 1000, 0, 8},          {"hello64.exe", 1, 1001, 15, 7},
        {"library32.dll", 3, 1007, 13, 1},       {"library64.dll", 16 * 5 + 9, 1, 7, 7},
        {"hello64.exe", 15, 4096 * 5 + 3, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " +" + std::to_string(c.Extra));
        ByteArray original = ReadFile(Fixture(c.Fixture));
        ASSERT_EQ(original.size() % 16, 0u);
        ByteArray extra = RandomBytes(c.Extra, 5);
        original.insert(original.end(), extra.begin(), extra.end());
        const std::string path = dir / "image.bin";
        WriteFile(path, original);
        const ByteArray blob = RandomBytes(c.BlobSize, 6);

        TQoPEImage image;
        ASSERT_EQ(image.OpenFile(path, false, ppSign), 0);
        EXPECT_EQ(image.Padding(), ByteArray(c.Padding, 0));
        FeedSigningChecksum(image);
        image.AppendCertificateTable(blob);
        image.Close();

        const ByteArray signed_ = ReadFile(path);
        const uint32_t h = LE32(original, 60);
        const bool plus = original.at(h + 24) == 0x0B && original.at(h + 25) == 0x02;
        const size_t entry = h + (plus ? 168 : 152);
        const size_t tableOffset = original.size() + c.Padding;
        const size_t n = c.BlobSize + c.Trailing;
        EXPECT_EQ(tableOffset % 16, 0u);
        EXPECT_EQ(n % 8, 0u);
        ASSERT_EQ(signed_.size(), tableOffset + 8 + n);
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + h + 88, signed_.begin()));
        EXPECT_TRUE(std::all_of(signed_.begin() + original.size(), signed_.begin() + tableOffset,
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(LE32(signed_, entry), tableOffset);
        EXPECT_EQ(LE32(signed_, entry + 4), n + 8);
        EXPECT_EQ(LE32(signed_, tableOffset), n + 8);  // dwLength
        EXPECT_EQ(LE32(signed_, tableOffset + 4), 0x00020200u);
        EXPECT_TRUE(std::equal(blob.begin(), blob.end(), signed_.begin() + tableOffset + 8));
        EXPECT_TRUE(std::all_of(signed_.end() - c.Trailing, signed_.end(),
                                [](uint8_t b) { return b == 0; }));
        auto afterAppend = Pefile({path})[path];
        EXPECT_EQ(afterAppend.Stored, afterAppend.Computed);
        EXPECT_EQ(afterAppend.TableOffset, tableOffset);
        EXPECT_EQ(afterAppend.TableSize, n + 8);
        EXPECT_EQ(afterAppend.DirectoryAt, static_cast<int64_t>(entry));

        // The table reads back as one well-formed entry.
        ASSERT_EQ(image.OpenFile(path, false, ppVerify), 0);
        const TKvResult<ByteArray> table = image.ReadCertificateTable();
        ASSERT_TRUE(table.Ok());
        const TKvResult<std::vector<ByteView>> parsed = ParseCertificateEntries(table.Value());
        ASSERT_TRUE(parsed.Ok());
        const std::vector<ByteView>& certificates = parsed.Value();
        ASSERT_EQ(certificates.size(), 1u);
        EXPECT_EQ(ByteArray(certificates[0].begin(), certificates[0].end()), [&] {
            ByteArray b = blob;
            b.resize(n, 0);
            return b;
        }());

        ASSERT_EQ(image.RemoveCertificateTable(BaseChecksum(image)), 0);
        image.Close();
        const ByteArray removed = ReadFile(path);
        ASSERT_EQ(removed.size(), tableOffset);  // the padding stays
        EXPECT_EQ(LE32(removed, entry), 0u);
        EXPECT_EQ(LE32(removed, entry + 4), 0u);
        auto afterRemove = Pefile({path})[path];
        EXPECT_EQ(afterRemove.Stored, afterRemove.Computed);
        EXPECT_EQ(afterRemove.TableOffset, 0u);
        ByteArray expected = original;
        expected.resize(tableOffset, 0);
        PutLE32(expected, h + 88, afterRemove.Stored);
        EXPECT_EQ(removed, expected);
    }
}

TEST(PECertificateTable, RemovalRefusesTablesNotAtTheEnd) {
    TempDir dir;
    const std::string path = dir / "image.exe";
    ASSERT_TRUE(std::filesystem::copy_file(Fixture("hello32.exe"), path));
    TQoPEImage image;
    ASSERT_EQ(image.OpenFile(path, false, ppSign), 0);
    FeedSigningChecksum(image);
    image.AppendCertificateTable(RandomBytes(100, 7));
    image.Close();
    ByteArray withTail = ReadFile(path);
    // One byte after the table is enough. Removal cuts the file where the table starts, so it
    // would take this byte along.
    withTail.push_back(0);
    WriteFile(path, withTail);

    ASSERT_EQ(image.OpenFile(path, false, ppVerify), 0);
    EXPECT_EQ(image.RemoveCertificateTable(BaseChecksum(image)),
              AUTHENTICODE_ERROR_TABLE_NOT_AT_END);
    image.Close();
    EXPECT_EQ(ReadFile(path), withTail);

    // The table is still not at the end, yet the error is a different one: the read-only open is
    // reported ahead of the table's position.
    ASSERT_EQ(image.OpenFile(path, true, ppVerify), 0);
    EXPECT_EQ(image.RemoveCertificateTable(BaseChecksum(image)), AUTHENTICODE_ERROR_CANNOT_REMOVE);
    image.Close();
    // An empty context will do, since a closed image is refused before the sum matters, and
    // BaseChecksum could not read from it.
    EXPECT_EQ(image.RemoveCertificateTable(TChecksumContext{}), AUTHENTICODE_ERROR_NOT_OPEN);
    EXPECT_EQ(ReadFile(path), withTail);
}

// A minimal image: "MZ", H at 60, the PE signature, one section, the optional header with its
// magic, 16 data directories and the certificate directory entry; SizeOfHeaders 0x200 and the
// section's raw data at 0x200..0x400; fileSize bytes in all.
ByteArray SmallImage(bool plus, uint32_t tableOffset = 0, uint32_t tableSize = 0,
                     size_t fileSize = 0x400) {
    ByteArray b(fileSize, 0);
    // A PE32+ optional header has 16 more bytes in front of its directory count and directories,
    // so the offsets from there on move by delta.
    const uint32_t h = 0x80, delta = plus ? 16 : 0;
    b[0] = 'M';
    b[1] = 'Z';
    PutLE32(b, 60, h);
    PutLE32(b, h, 0x00004550);
    b[h + 6] = 1;             // NumberOfSections
    // 96 bytes of fixed fields and 16 directories of 8 bytes make 224. With delta it is 240, which
    // still fits in the low byte written here.
    b[h + 20] = 224 + delta;  // SizeOfOptionalHeader
    b[h + 24] = 0x0B;
    b[h + 25] = plus ? 0x02 : 0x01;
    PutLE32(b, h + 84, 0x200);        // SizeOfHeaders
    PutLE32(b, h + 116 + delta, 16);  // NumberOfRvaAndSizes
    PutLE32(b, h + 152 + delta, tableOffset);
    PutLE32(b, h + 156 + delta, tableSize);
    // The section table follows the optional header, at 0x178 for PE32 and 0x188 for PE32+. Its
    // single 40-byte header ends before 0x200, where the section data begins.
    const uint32_t section = h + 24 + 224 + delta;
    PutLE32(b, section + 16, 0x200);  // SizeOfRawData
    PutLE32(b, section + 20, 0x200);  // PointerToRawData
    return b;
}

TEST(PEHeaderCheck, EachFaultHasItsCode) {
    auto with = [](ByteArray b, size_t at, uint32_t v) {
        PutLE32(b, at, v);
        return b;
    };
    auto truncated = [](ByteArray b, size_t n) {
        b.resize(n);
        return b;
    };
    ByteArray tiny(64, 0);
    tiny[0] = 'M';
    tiny[1] = 'Z';
    PutLE32(tiny, 60, 64);
    struct Case {
        const char* Name;
        ByteArray Bytes;
        TKvPEOpenPurpose Purpose;
        int Expected;
    } cases[] = {
        {"63 bytes", truncated(tiny, 63), ppInspect, AUTHENTICODE_ERROR_FILE_TOO_SMALL},
        {"no MZ", with(SmallImage(false), 0, 0x4D5A), ppInspect, AUTHENTICODE_ERROR_NOT_MZ},
        {"64 bytes, H past the end", tiny, ppInspect, AUTHENTICODE_ERROR_NOT_PE},
        {"headers cut short", truncated(SmallImage(false), 0x80 + 159), ppInspect,
         AUTHENTICODE_ERROR_NOT_PE},
        {"no PE signature", with(SmallImage(false), 0x80, 0x00004551), ppInspect,
         AUTHENTICODE_ERROR_NOT_PE},
        // H + 160 wraps past 4 GiB, so the size test passes and the read at H comes back short.
        {"H near 4 GiB", with(SmallImage(false), 60, 0xFFFFFFF0), ppInspect, AUTHENTICODE_ERROR_IO},
        {"table size 0", SmallImage(false, 0x400, 0, 0x460), ppInspect,
         AUTHENTICODE_ERROR_MALFORMED},
        {"table past the end", SmallImage(true, 0x400, 0x61, 0x460), ppInspect,
         AUTHENTICODE_ERROR_MALFORMED},
        {"table size wraps", SmallImage(false, 0x400, 0xFFFFFF10, 0x460), ppInspect,
         AUTHENTICODE_ERROR_MALFORMED},
        // The table must lie after the headers and the section data, be 8-aligned and hold a
        // WIN_CERTIFICATE header; else removal would cut the image and the digest skip it.
        {"table in the headers", SmallImage(false, 0x40, 0x460 - 0x40, 0x460), ppVerify,
         AUTHENTICODE_ERROR_MALFORMED},
        {"table after the section table, inside SizeOfHeaders",
         SmallImage(true, 0x1F0, 0x460 - 0x1F0, 0x460), ppVerify, AUTHENTICODE_ERROR_MALFORMED},
        {"table in the section data", SmallImage(false, 0x300, 0x160, 0x460), ppVerify,
         AUTHENTICODE_ERROR_MALFORMED},
        {"4-byte table", SmallImage(false, 0x400, 4, 0x404), ppVerify,
         AUTHENTICODE_ERROR_MALFORMED},
        {"table not 8-aligned", SmallImage(false, 0x404, 0x5C, 0x460), ppVerify,
         AUTHENTICODE_ERROR_MALFORMED},
        {"signing a signed file", SmallImage(true, 0x400, 0x60, 0x460), ppSign,
         AUTHENTICODE_ERROR_ALREADY_SIGNED},
        {"verifying an unsigned file", SmallImage(false), ppVerify,
         AUTHENTICODE_ERROR_NO_SIGNATURE},
        {"size ignored without offset", SmallImage(false, 0, 0x1000), ppSign, 0},
        {"table at the end", SmallImage(true, 0x400, 0x60, 0x460), ppVerify, 0},
        {"8-byte table at the end", SmallImage(false, 0x400, 8, 0x408), ppVerify, 0},
        {"replacing a table at the end", SmallImage(true, 0x400, 0x60, 0x460), ppReplace, 0},
        {"replacing without a table", SmallImage(true), ppReplace, 0},
        {"replacing a table followed by data", SmallImage(false, 0x400, 0x58, 0x460), ppReplace,
         AUTHENTICODE_ERROR_TABLE_NOT_AT_END},
        // The optional header: its magic, and room for the certificate entry.
        {"magic 0x107", with(SmallImage(false), 0x80 + 24, 0x0107), ppInspect,
         AUTHENTICODE_ERROR_NOT_PE},
        {"magic 0", with(SmallImage(false), 0x80 + 24, 0), ppSign, AUTHENTICODE_ERROR_NOT_PE},
        {"four data directories, signing", with(SmallImage(false), 0x80 + 116, 4), ppSign,
         AUTHENTICODE_ERROR_NOT_PE},
        {"four data directories, verifying", with(SmallImage(false), 0x80 + 116, 4), ppVerify,
         AUTHENTICODE_ERROR_NO_SIGNATURE},
        {"optional header too small for its directories",
         with(SmallImage(true), 0x80 + 20, 224 + 16 - 8), ppSign, AUTHENTICODE_ERROR_NOT_PE},
        {"section data past the end, signing", truncated(SmallImage(false), 0x3F0), ppSign,
         AUTHENTICODE_ERROR_NOT_PE},
        {"section data past the end, replacing", truncated(SmallImage(false), 0x3F0), ppReplace,
         AUTHENTICODE_ERROR_NOT_PE},
        {"section data past the end, inspecting", truncated(SmallImage(false), 0x3F0), ppInspect,
         0},
        {"headers past the end, signing", with(SmallImage(false), 0x80 + 84, 0x800), ppSign,
         AUTHENTICODE_ERROR_NOT_PE},
        {"section table past the end", with(SmallImage(false), 0x80 + 4, 0x00400000), ppSign,
         AUTHENTICODE_ERROR_NOT_PE},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir / "header.bin";
        WriteFile(path, c.Bytes);
        TQoPEImage image;
        EXPECT_EQ(image.OpenFile(path, false, c.Purpose), c.Expected) << c.Name;
        EXPECT_EQ(image.IsOpen(), c.Expected == 0) << c.Name;
        image.Close();
        EXPECT_EQ(ReadFile(path), c.Bytes) << c.Name;
    }
    TQoPEImage image;
    EXPECT_EQ(image.OpenFile(dir / "missing.exe", true, ppInspect),
              AUTHENTICODE_ERROR_CANNOT_OPEN_FILE);

    ASSERT_EQ(image.OpenFile(Fixture("hello64.exe"), true, ppInspect), 0);
    EXPECT_EQ(image.Delta64bit(), 16u);
    EXPECT_EQ(image.CertDirectoryOffset(), image.HeaderOffset() + 168);
    ASSERT_EQ(image.OpenFile(Fixture("hello32.exe"), true, ppInspect), 0);
    EXPECT_EQ(image.Delta64bit(), 0u);
    EXPECT_EQ(image.CertDirectoryOffset(), image.HeaderOffset() + 152);
}

TEST(PECertificateTable, EntryChecks) {
    auto entry = [](uint32_t length, uint32_t type, size_t total) {
        ByteArray b(total, 0xAB);
        if (total >= 4) PutLE32(b, 0, length);
        if (total >= 8) PutLE32(b, 4, type);
        return b;
    };
    // An entry of `length` bytes followed by zeros up to `total`.
    auto padded = [&](uint32_t length, size_t total) {
        ByteArray b = entry(length, 0x00020200, length);
        b.resize(total, 0);
        return b;
    };
    auto joined = [](ByteArray a, const ByteArray& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* Name;
        ByteArray Table;
        int Expected;
        std::vector<size_t> Sizes;  // of the bodies read
    } cases[] = {
        {"well formed", entry(24, 0x00020200, 24), 0, {16}},
        {"dwLength short of a multiple of 8, zero padding", padded(21, 24), 0, {13}},
        {"two entries", joined(padded(21, 24), entry(16, 0x00020200, 16)), 0, {13, 8}},
        {"shorter than 8", entry(7, 0x00020200, 7), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"no body", entry(8, 0x00020200, 8), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"padding that is not zeros", entry(20, 0x00020200, 24), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"dwLength beyond the table", entry(32, 0x00020200, 24), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"zeros after the last entry's padding", padded(16, 24), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"wrong revision", entry(24, 0x00020100, 24), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"wrong type", entry(24, 0x00010200, 24), AUTHENTICODE_ERROR_MALFORMED, {}},
        {"second entry of the wrong type",
         joined(padded(16, 16), entry(16, 0x00010200, 16)),
         AUTHENTICODE_ERROR_MALFORMED,
         {}},
    };
    for (const auto& c : cases) {
        const TKvResult<std::vector<ByteView>> parsed = ParseCertificateEntries(c.Table);
        EXPECT_EQ(parsed.Code(), c.Expected) << c.Name;
        std::vector<size_t> sizes;
        if (parsed)
            for (ByteView body : parsed.Value()) sizes.push_back(body.size());
        EXPECT_EQ(sizes, c.Expected == 0 ? c.Sizes : std::vector<size_t>{}) << c.Name;
    }
}

TEST(PEImage, ReadsRegionsInBoundedPieces) {
    // A short region comes in pieces of at most kPEReadPieceSize, a long one in the larger
    // pieces of the read-ahead; both whole and in order, and a short read is reported.
    constexpr size_t kSize = 3 * 1024 * 1024 + 600000;
    ByteArray bytes = SmallImage(false);
    bytes.resize(kSize);
    for (size_t i = 4096; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    TQoMemoryStream stream(bytes);
    TQoPEImage image;
    ASSERT_EQ(image.OpenStream(stream, true, ppInspect), 0);
    struct Case {
        int64_t From, To;
        size_t Largest;
    } cases[] = {{3, 200003, 200000},
                 {3, 3 * 1024 * 1024 + 3, static_cast<size_t>(kPEReadAheadPieceSize)}};
    for (const Case& c : cases) {
        size_t total = 0, largest = 0;
        ByteArray seen;
        EXPECT_TRUE(image.ReadRegion(c.From, c.To, [&](ByteView piece) {
            total += piece.size();
            largest = std::max(largest, piece.size());
            seen.insert(seen.end(), piece.begin(), piece.end());
        }));
        EXPECT_EQ(total, static_cast<size_t>(c.To - c.From));
        EXPECT_EQ(largest, c.Largest);
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + c.From));
    }
    size_t total = 0;
    EXPECT_FALSE(image.ReadRegion(kSize - 1000, kSize + 100000,
                                  [&](ByteView piece) { total += piece.size(); }));
    EXPECT_EQ(total, 1000u);
    total = 0;
    EXPECT_FALSE(image.ReadRegion(kSize - 1000, kSize + 3000000,
                                  [&](ByteView piece) { total += piece.size(); }));
    EXPECT_EQ(total, 1000u);
    image.Close();
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(kSize));  // a caller's stream outlives the image
}

// A memory stream whose writes or truncation fail after a budget, as a full disk would.
class FailingStream : public TQoMemoryStream {
  public:
    using TQoMemoryStream::TQoMemoryStream;
    int64_t WriteBudget = INT64_MAX;
    bool FailSetSize = false;
    int64_t Write(const void* buffer, int64_t count) override {
        // A write over the remaining budget throws before storing a byte, so there are no partial
        // writes. The budget is not refilled, so writes made to restore the file draw on it too.
        if (count > WriteBudget) throw std::runtime_error("disk full");
        WriteBudget -= count;
        return TQoMemoryStream::Write(buffer, count);
    }
    void SetSize(int64_t newSize) override {
        if (FailSetSize) throw std::runtime_error("cannot truncate");
        TQoMemoryStream::SetSize(newSize);
    }
};

TEST(PEImage, FailedWritesLeaveTheFileAsItWas) {
    const ByteArray original = [] {
        ByteArray b = ReadFile(Fixture("library32.dll"));
        b.push_back(1);
        return b;
    }();
    // Fail at every stage of the append: padding, table, directory entry, checksum field.
    for (int64_t budget : {0, 15, 15 + 8, 15 + 8 + 500, 15 + 8 + 1000, 15 + 8 + 1008 + 4}) {
        FailingStream stream(original);
        TQoPEImage image;
        ASSERT_EQ(image.OpenStream(stream, false, ppSign), 0);
        stream.WriteBudget = budget;
        EXPECT_THROW(image.AppendCertificateTable(RandomBytes(1000, 8)), std::runtime_error)
            << budget;
        EXPECT_EQ(stream.Bytes(), original) << budget;
    }

    FailingStream stream(original);
    TQoPEImage image;
    ASSERT_EQ(image.OpenStream(stream, false, ppSign), 0);
    FeedSigningChecksum(image);
    image.AppendCertificateTable(RandomBytes(1000, 8));
    const ByteArray signed_ = stream.Bytes();
    ASSERT_EQ(image.OpenStream(stream, false, ppVerify), 0);
    stream.FailSetSize = true;
    EXPECT_EQ(image.RemoveCertificateTable(BaseChecksum(image)), AUTHENTICODE_ERROR_CANNOT_REMOVE);
    EXPECT_EQ(stream.Bytes(), signed_);
    stream.FailSetSize = false;
    stream.WriteBudget = 4;
    EXPECT_EQ(image.RemoveCertificateTable(BaseChecksum(image)), AUTHENTICODE_ERROR_WRITE_UNDONE);
    EXPECT_EQ(stream.Bytes(), signed_);

    // The new table written, the header words refused, and the cut that would undo the growth
    // refused too: the file is not as it was, and the error says so.
    FailingStream broken(original);
    ASSERT_EQ(image.OpenStream(broken, false, ppSign), 0);
    broken.WriteBudget = 15 + 8 + 1008;
    broken.FailSetSize = true;
    EXPECT_THROW(image.AppendCertificateTable(RandomBytes(1000, 8)), EQoRestoreFailedError);
    EXPECT_EQ(broken.Bytes().size(), original.size() + 15 + 8 + 1008);
}

// A table starts at a multiple of 16 below 4 GiB with at least 16 bytes: a file whose end
// rounds up past 0xFFFFFFE0 cannot take one and is refused at open, before any hashing.
TEST(PEImage, FilesTooLargeForATableAreRefusedAtOpen) {
    TempDir dir;
    const std::string path = dir / "sparse.exe";
    // 0xFFFFFFE0 is a multiple of 16, and a 16-byte table there ends at 0xFFFFFFF0. One byte more
    // rounds up to 0xFFFFFFF0, where such a table would end at 2^32, beyond a 32-bit offset.
    for (const auto& [size, expected] : std::vector<std::pair<uint64_t, int>>{
             {0xFFFFFFE0, 0},
             {0xFFFFFFE1, AUTHENTICODE_ERROR_FILE_TOO_LARGE},
             {uint64_t{1} << 32, AUTHENTICODE_ERROR_FILE_TOO_LARGE}}) {
        WriteFile(path, ReadFile(Fixture("hello64.exe")));
        // Growing the file this way adds zeros without writing them, so on a file system with
        // sparse files it takes little disk space.
        std::filesystem::resize_file(path, size);
        // Both purposes lead to an append, so both need room for a table. Inspecting adds nothing,
        // so below it accepts the same sizes.
        for (auto purpose : {ppSign, ppReplace}) {
            TQoPEImage image;
            EXPECT_EQ(image.OpenFile(path, false, purpose), expected) << size;
        }
        TQoPEImage image;
        EXPECT_EQ(image.OpenFile(path, true, ppInspect), 0) << size;
    }
}

}  // namespace
}  // namespace tessary
