#include "util/text.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

TEST(HexText, EncodeAndNegotiateDecode) {
    EXPECT_EQ(BytesToHexText(ByteArray{0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(BytesToHexText(ByteArray{}), "");
    EXPECT_THROW(BytesToHexText(nullptr, 2), EKorvaneError);

    uint8_t buf[3] = {9, 9, 9};
    int64_t size = 3;
    EXPECT_TRUE(HexTextToBuffer("00ab7f", buf, size));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(ByteArray(buf, buf + 3), (ByteArray{0x00, 0xAB, 0x7F}));

    size = 2;
    EXPECT_FALSE(HexTextToBuffer("00ab7f", buf, size));
    EXPECT_EQ(size, 3);
    size = 3;
    EXPECT_FALSE(HexTextToBuffer("0AB", buf, size));
    EXPECT_EQ(size, 3);

    // Wide characters count by their low 8 bits.
    size = 1;
    EXPECT_TRUE(HexTextToBuffer(std::u16string{char16_t(0x141), u'f'}, buf, size));
    EXPECT_EQ(buf[0], 0xAF);

    try {
        HexDigitValue('g');
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "String contains non-hexadecimal characters");
    }
    EXPECT_THROW(HexDigitValue('G'), EConvertError);
    EXPECT_EQ(HexDigitValue('f'), 15);
}

// Values above the limit come back as the limit, even 99999999999999999999, which would not fit in
// 64 bits. Text with no digits, or with a sign, space or point, gives nullopt, which keeps it
// distinct from a real 0.
TEST(DecimalValue, DigitsOnlyAndCappedAtTheLimit) {
    const struct {
        const char* Text;
        std::optional<uint32_t> Value;
    } cases[] = {
        {"0", 0u},
        {"007", 7u},
        {"64", 64u},
        {"65", 65u},
        {"4294967295", 100u},
        {"99999999999999999999", 100u},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.Text, 100), c.Value) << c.Text;
}

TEST(Unicode, CodePointsMatchTheUtf16Path) {
    // Code points agree with the UTF-16 conversion, pairs joined, malformed input replaced.
    const std::string texts[] = {"plain", "P\xC3\xA4ss \xE2\x82\xAC\xF0\x9F\x98\x80",
                                 "bad \xC3 end \xED\xA0\x80 \xF4\x90\x80\x80"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::u32string cps = Utf8ToUtf32(text);
        const std::u16string wide = Utf8ToUtf16(text);
        std::u16string joined;
        for (char32_t c : cps) {
            if (c >= 0x10000) {
                // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, whose
                // top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
                joined.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                joined.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                joined.push_back(static_cast<char16_t>(c));
            }
        }
        EXPECT_EQ(joined, wide);
        // Compared with each other and not with text, because malformed input has already been
        // replaced and cannot return to its original bytes.
        EXPECT_EQ(Utf32ToUtf8(cps), Utf16ToUtf8(wide));
    }
    EXPECT_EQ(Utf8ToUtf32("\xF0\x9F\x98\x80"), std::u32string{0x1F600});
    // A surrogate and a value above U+10FFFF are not valid code points, so each becomes one U+FFFD
    // (EF BF BD).
    EXPECT_EQ(Utf32ToUtf8(std::u32string{0x41, 0xD800, 0x110000, 0x1F600}),
              "A\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Unicode, TranscodesAndReplacesMalformedInput) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, (std::u16string{u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf16ToBytes(u"A\u20AC", true), (ByteArray{0, 0x41, 0x20, 0xAC}));
    EXPECT_EQ(BytesToUtf16(ByteArray{0x41, 0, 0xAC, 0x20, 7}, false), u"A\u20AC");

    struct Case {
        const char* Utf8;
        bool Valid;
    } cases[] = {{"\xC0\xAF", false},          // overlong '/'
                 {"\xED\xA0\x80", false},      // surrogate
                 {"\xF4\x90\x80\x80", false},  // above U+10FFFF
                 {"\xE2\x82", false},          // truncated
                 {"plain", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.Utf8), c.Valid) << c.Utf8;
        if (!c.Valid) {
            EXPECT_NE(Utf8ToUtf16(c.Utf8).find(u'\xFFFD'), std::u16string::npos);
        }
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");

    EXPECT_EQ(Latin1ToUtf8(ByteArray{0x41, 0xE9}), "A\xC3\xA9");
}

// Byte strings through UTF-16 and back, as POSIX arguments travel: every byte string comes
// back unchanged, well-formed text converts as usual, and a malformed byte becomes a lone
// surrogate U+DC80..U+DCFF of its own.
TEST(Unicode, BytesThatAreNotUtf8SurviveTheWayThroughUtf16) {
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                      "caf\xE9",
                                      "\xC0\xAF",
                                      "\xED\xA0\x80\xED\xB0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xE2\x82",
                                      "\xFF\xFE\x80"};
    // The fixed seed yields the same 500 strings on each run, so a failure can be repeated.
    // Unsigned arithmetic wraps by definition, and the top byte is used because the low bits of
    // such a generator repeat quickly.
    uint32_t seed = 3;
    for (int n = 0; n < 500; ++n) {
        std::string random;
        for (int i = 0; i < 12; ++i) {
            seed = seed * 1664525 + 1013904223;
            random.push_back(static_cast<char>(seed >> 24));
        }
        texts.push_back(random);
    }
    for (const std::string& text : texts) {
        const SecureU16String wide = SecureUtf8ToUtf16KeepingBytes(text);
        EXPECT_EQ(std::string(SecureUtf16ToUtf8KeepingBytes(wide)), text)
            << test::ToHex(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (IsValidUtf8(text)) {
            EXPECT_EQ(std::u16string(wide), Utf8ToUtf16(text));
        }
    }
    // 0xE9 would open a three-byte sequence, but 0xC3 cannot continue it, so it becomes 0xDC00 +
    // 0xE9 = 0xDCE9. Decoding resumes at 0xC3, and C3 A9 gives an ordinary U+00E9.
    EXPECT_EQ(std::u16string(SecureUtf8ToUtf16KeepingBytes("a\xE9\xC3\xA9")),
              (std::u16string{u'a', 0xDCE9, 0xE9}));
    // Other lone surrogates (never made from bytes) still become U+FFFD.
    EXPECT_EQ(
        std::string(SecureUtf16ToUtf8KeepingBytes(std::u16string{0xDC00, 0xD800, u'x', 0xDC7F})),
        "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessary
