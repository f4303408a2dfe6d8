/*
 * Drives the event-based ASN.1 reader over in-memory bytes and compares its callbacks with
 * expected text. ParseAll supplies the input through OnRead and OnSkip, which share one position,
 * and turns each header and tag callback into a string in call order. Its descend flag decides
 * whether the reader enters constructed elements. The error tests expect an exception instead,
 * with an exact code and, in most cases, an exact message.
 */
#include "asn1/asn1_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

// Header and tag events share one list, so a test also checks how they interleave.
struct Recorded {
    std::vector<std::string> Events;
};

// Runs the reader over input and records "tag:size:data" and "hdr:headerLen" events.
Recorded ParseAll(const ByteArray& input, int64_t maxData = INT64_MAX, int32_t maxSimple = 0,
                  bool descend = false) {
    Recorded r;
    size_t pos = 0;
    TQoASN1Parser p;
    p.SetMaxDataLength(maxData);
    p.SetMaxSimpleTagLength(maxSimple);
    p.SetRaiseOnEOC(true);
    // A short count is how the reader learns that the input has ended; at the very end this
    // returns 0. OnSkip below must advance the same pos, or later reads would start at the wrong
    // octet.
    p.OnRead = [&](uint8_t* buf, int64_t n) {
        const int64_t got = std::min<int64_t>(n, int64_t(input.size() - pos));
        std::copy_n(input.begin() + int64_t(pos), got, buf);
        pos += size_t(got);
        return got;
    };
    p.OnSkip = [&](int64_t n) {
        const int64_t got = std::min<int64_t>(n, int64_t(input.size() - pos));
        pos += size_t(got);
        return got;
    };
    p.OnTagHeader = [&](uint8_t id, int64_t size, int32_t hl, bool undef) {
        r.Events.push_back("hdr:" + ToHex(ByteArray{id}) + ":" + std::to_string(size) + ":" +
                           std::to_string(hl) + (undef ? ":undef" : ""));
    };
    p.OnTag = [&](const TKvASN1TagInfo& t, bool& valid) {
        r.Events.push_back("tag:" + std::to_string(t.TagType) + ":" + std::to_string(t.TagNumber) +
                           ":" + std::to_string(t.Size) + ":" +
                           ToHex(ByteArray(t.Data.begin(), t.Data.end())));
        // The flag goes back to the reader: true makes it enter a constructed element and report
        // the children as events of their own.
        valid = descend;
    };
    p.Parse();
    return r;
}

void ExpectError(const ByteArray& input, int code, const char* message,
                 int64_t maxData = INT64_MAX) {
    // ADD_FAILURE does not throw, so a parse that succeeds is recorded as a failure. The message
    // is compared exactly, which keeps "Invalid ASN1 sequence" and "Invalid ASN1 Sequence" apart.
    try {
        ParseAll(input, maxData);
        ADD_FAILURE() << "no error for " << ToHex(input);
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), code) << ToHex(input);
        EXPECT_STREQ(e.what(), message) << ToHex(input);
    }
}

// A tag event reads type, number, size, data, with type 0 for universal and 2 for
// context-specific. In 9f81000101 the octets 81 00 give the tag number 1 * 128 + 0 = 128, and the
// header is 4 octets long.
TEST(Asn1Parser, ReportsElements) {
    EXPECT_EQ(ParseAll(FromHex("020105")).Events,
              (std::vector<std::string>{"hdr:02:1:2", "tag:0:2:1:05"}));
    // INTEGER contents arrive reversed.
    EXPECT_EQ(ParseAll(FromHex("02020100")).Events[1], "tag:0:2:2:0001");

    ByteArray longForm = FromHex("048180");
    longForm.resize(3 + 128, 0xAB);
    EXPECT_EQ(ParseAll(longForm).Events[0], "hdr:04:128:3");

    // BIT STRING: the unused-bits octet is taken off the size.
    EXPECT_EQ(ParseAll(FromHex("03020780")).Events[1], "tag:0:3:1:80");

    // Multi-byte tag numbers and end-of-contents octets.
    EXPECT_EQ(ParseAll(FromHex("9f81000101")).Events,
              (std::vector<std::string>{"hdr:9f:1:4", "tag:2:128:1:01"}));
    // An indefinite length gives no size to step over, so the header reports 0 and the elements
    // inside follow as flat events even though descend is false.
    EXPECT_EQ(ParseAll(FromHex("3080040141 0000")).Events,
              (std::vector<std::string>{"hdr:30:0:2:undef", "tag:0:16:0:", "hdr:04:1:2",
                                        "tag:0:4:1:41", "tag:4:0:0:"}));

    // Descending: children, then the end-of-children report.
    EXPECT_EQ(ParseAll(FromHex("3003020105"), INT64_MAX, 0, true).Events,
              (std::vector<std::string>{"hdr:30:3:2", "tag:0:16:3:", "hdr:02:1:2", "tag:0:2:1:05",
                                        "tag:0:0:0:"}));
    // Long primitive contents are skipped, INTEGERs never.
    EXPECT_EQ(
        ParseAll(FromHex("0403010203 0203010203"), INT64_MAX, 2).Events,
        (std::vector<std::string>{"hdr:04:3:2", "tag:0:4:3:", "hdr:02:3:2", "tag:0:2:3:030201"}));
}

TEST(Asn1Parser, RejectsMalformedInput) {
    // The same five-octet claim fails in two ways: with a limit of 4 the size itself is refused,
    // and with 100 the read comes up short. Eight length octets starting with 80 exceed a signed
    // 64-bit size, so they fail even without a lower limit. 0480 fails because a primitive element
    // cannot be indefinite, and 0300 because a BIT STRING needs its unused-bits octet.
    struct Case {
        const char* Hex;
        int Code;
        const char* Message;
        int64_t MaxData;
    } cases[] = {
        {"0489ffffffffffffffffff", 514, "Block size too large", INT64_MAX},
        {"0405 0102", 514, "Invalid size", 4},
        {"0405 0102", 513, "Invalid ASN1 sequence", 100},
        {"0001", 513, "Invalid ASN1 Sequence", INT64_MAX},
        {"00", 513, "Invalid ASN1 Sequence", INT64_MAX},
        {"0480", 513, "Invalid ASN1 sequence", INT64_MAX},
        {"04", 513, "Invalid ASN1 sequence", INT64_MAX},
        {"0300", 513, "Invalid ASN1 sequence", INT64_MAX},
        {"048401", 513, "Invalid ASN1 sequence", INT64_MAX},
        {"04880fffffffffffffff", 514, "Invalid size", 1000},
        {"048880000000000000000000", 514, "Invalid size", INT64_MAX},
    };
    for (const auto& c : cases) {
        std::string hex = c.Hex;
        std::erase(hex, ' ');
        ExpectError(FromHex(hex), c.Code, c.Message, c.MaxData);
    }
    // Tag numbers longer than 100 octets.
    ByteArray longTag{0x1F};
    // 1F announces a tag number in the long form, and each 81 has its top bit set, so the number
    // goes on past the limit without ending.
    longTag.insert(longTag.end(), 101, 0x81);
    ExpectError(longTag, 514, "Tag size too large");
}

// Lengths from 128 up take the two-octet form, so 128 becomes 30 82 00 80. That covers sizes below
// 65536, and 1002 levels of at most 4 octets stay near 4000.
ByteArray Asn1TestHeader(size_t length) {
    if (length < 128) return {0x30, uint8_t(length)};
    return {0x30, 0x82, uint8_t(length >> 8), uint8_t(length)};
}

TEST(Asn1Parser, DescendingReaderChecksChildrenAndDepth) {
    auto descend = [](const ByteArray& input) { ParseAll(input, INT64_MAX, 0, true); };
    try {
        descend(FromHex("3003 020205"));  // child runs past the end of the input
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 513);
    }
    try {
        descend(FromHex("3002 0201"));  // children do not fit: input ends inside the child
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 513);
    }
    try {
        // Each child is valid by itself; the mismatch shows in their sum, 2 + 2 against 3, hence a
        // different code from a child that is cut short.
        descend(FromHex("3003 0500 0500"));  // children total 4 in a length of 3
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 516);
        EXPECT_STREQ(e.what(), "Invalid stream data");
    }
    try {
        // The input stops exactly between two elements, with 2 of the 4 promised octets read. That
        // gives 517, whereas an end inside an element gives 513.
        ByteArray seq = FromHex("3004 0500");  // input ends before the second child
        descend(seq);
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 517);
        EXPECT_STREQ(e.what(), "Unexpected stream end");
    }
    // 1002 nested definite SEQUENCEs: the reader's own depth limit.
    ByteArray deep;
    // Built from the inside out, because each header needs the size of everything it encloses.
    for (int i = 0; i < 1002; ++i) {
        ByteArray header = Asn1TestHeader(deep.size());
        deep.insert(deep.begin(), header.begin(), header.end());
    }
    try {
        descend(deep);
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 515);
        EXPECT_STREQ(e.what(), "Maximal ASN.1 tag depth exceeded");
    }
}

}  // namespace
}  // namespace tessary
