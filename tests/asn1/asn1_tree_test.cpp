#include "asn1/asn1_tree.h"

#include <gtest/gtest.h>

#include "asn1/asn1_parser.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

ByteArray Hex(std::string hex) {
    std::erase(hex, ' ');
    return FromHex(hex);
}

std::unique_ptr<TQoASN1ConstrainedTag> Load(const ByteArray& input, bool expectOk = true) {
    auto root = TQoASN1ConstrainedTag::CreateInstance();
    EXPECT_EQ(root->LoadFromBytes(input), expectOk) << ToHex(input);
    return root;
}

// A compact picture of a tree: id[children] or id=content, with offsets where asked.
std::string Shape(const TQoASN1CustomTag& tag) {
    std::string s = ToHex(ByteArray{tag.TagId()});
    if (const auto* c = tag.AsConstrained()) {
        if (c->UndefSize()) s += "~";
        s += "[";
        for (int i = 0; i < c->Count(); ++i) s += (i ? " " : "") + Shape(*c->GetField(i));
        return s + "]";
    }
    return s + "=" + ToHex(tag.AsSimple()->Content());
}

std::string RootShape(const TQoASN1ConstrainedTag& root) {
    std::string s;
    for (int i = 0; i < root.Count(); ++i) s += (i ? " " : "") + Shape(*root.GetField(i));
    return s;
}

TEST(Asn1Tree, LoadsStructuresWithOffsets) {
    auto root = Load(Hex("3003020105"));
    EXPECT_EQ(RootShape(*root), "30[02=05]");
    const TQoASN1CustomTag* seq = root->GetField(0);
    const TQoASN1CustomTag* integer = seq->AsConstrained()->GetField(0);
    EXPECT_EQ(seq->TagOffset(), 0);
    EXPECT_EQ(seq->TagSize(), 5);
    EXPECT_EQ(seq->TagHeaderSize(), 2);
    EXPECT_EQ(seq->TagContentSize(), 3);
    EXPECT_EQ(integer->TagOffset(), 2);
    EXPECT_EQ(integer->TagSize(), 3);
    EXPECT_EQ(seq->Depth(), 1);
    EXPECT_EQ(integer->Depth(), 2);
    EXPECT_EQ(root->GetField(-1), nullptr);
    EXPECT_EQ(root->GetField(1), nullptr);
    EXPECT_NE(root->AsConstrained()->GetConstrained(0, 0x30), nullptr);
    EXPECT_EQ(root->GetSimple(0, 0x30), nullptr);

    struct Case {
        const char* Input;
        const char* Shape;
    } cases[] = {
        {"0500 0101ff", "05= 01=ff"},  // two top-level elements
        {"03020780", "03=0780"},       // unused bits kept
        {"0200", "02=00"},             // empty INTEGER
        {"3000", "30[]"},
        {"30800401410000", "30~[04=41]"},
        {"3080 3080 0500 0000 3003 020101 0000", "30~[30~[05=] 30[02=01]]"},
        {"3003 020201", "30[]"},                    // inner element claims too much
        {"a003 020102 8301ff", "a0[02=02] 83=ff"},  // context tags
        {"0000 0500", "05="},                       // stray end-of-contents
        {"2403 040141", "24[04=41]"},               // constructed OCTET STRING
    };
    for (const auto& c : cases) EXPECT_EQ(RootShape(*Load(Hex(c.Input))), c.Shape) << c.Input;

    // Offsets count from the start of the outermost input, through indefinite elements too.
    auto nested = Load(Hex("0500 3080 3003 020107 0000"));
    const auto* outer = nested->GetConstrained(1, 0x30);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->TagOffset(), 2);
    EXPECT_EQ(outer->TagSize(), 9);
    const auto* inner = outer->GetConstrained(0, 0x30);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->TagOffset(), 4);
    EXPECT_EQ(inner->GetField(0)->TagOffset(), 6);
    EXPECT_EQ(inner->GetField(0)->Depth(), 3);

    // A BIT STRING's recorded size includes its unused-bits octet.
    auto bits = Load(Hex("3004 03020780"));
    EXPECT_EQ(bits->GetField(0)->AsConstrained()->GetField(0)->TagOffset(), 2);
    EXPECT_EQ(bits->GetField(0)->AsConstrained()->GetField(0)->TagContentSize(), 2);

    // Loading twice appends.
    auto twice = Load(Hex("0500"));
    EXPECT_TRUE(twice->LoadFromBytes(Hex("0101ff")));
    EXPECT_EQ(RootShape(*twice), "05= 01=ff");
}

TEST(Asn1Tree, LongFormTagNumbersKeepTheLongFormIdentifier) {
    // Tag number 0 in the long form, then a stray end-of-contents: the child must not save as
    // an end-of-contents octet (it did when the tree took the number for the identifier).
    const auto root = Load(Hex("1f00 00 0000"));
    EXPECT_EQ(RootShape(*root), "1f=");
    EXPECT_EQ(root->GetField(0)->TagNum(), 0x1F);
    // Numbers of 31 and above, primitive and constructed, keep the first identifier octet.
    EXPECT_EQ(RootShape(*Load(Hex("9f2001aa bf8101 03 020105"))), "9f=aa bf[02=05]");
}

TEST(Asn1Tree, MalformedInputFailsTheLoad) {
    for (const char* input :
         {"0480", "30800500", "3003 0500", "05", "0001", "04 89 00", "30 05 0500"}) {
        auto root = Load(Hex(input), false);
        (void)root;
    }
    // The children read before the failure stay.
    EXPECT_EQ(RootShape(*Load(Hex("0500 0480"), false)), "05=");
    EXPECT_EQ(TQoASN1ConstrainedTag().LoadFromBufferSingle(Hex("0405 01").data(), 3), -1);
}

ByteArray Nested(int levels, bool indefinite) {
    ByteArray out;
    if (indefinite) {
        for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
        for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
        return out;
    }
    for (int i = 0; i < levels; ++i) {
        const size_t n = out.size();
        ByteArray header =
            n < 128     ? ByteArray{0x30, uint8_t(n)}
            : n < 256   ? ByteArray{0x30, 0x81, uint8_t(n)}
            : n < 65536 ? ByteArray{0x30, 0x82, uint8_t(n >> 8), uint8_t(n)}
                        : ByteArray{0x30, 0x83, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.begin(), header.begin(), header.end());
    }
    return out;
}

int TreeDepth(const TQoASN1CustomTag& tag) {
    int deepest = tag.Depth();
    if (const auto* c = tag.AsConstrained())
        for (const auto& child : *c) deepest = std::max(deepest, TreeDepth(*child));
    return deepest;
}

TEST(Asn1Tree, DepthLimitHoldsForDefiniteAndIndefiniteNesting) {
    for (bool indefinite : {false, true}) {
        auto ok = Load(Nested(256, indefinite));
        EXPECT_EQ(TreeDepth(*ok), 256);
        EXPECT_EQ(ok->GetField(0)->SaveToBytes(), Nested(256, indefinite));
        for (int levels : {257, 20000}) {
            auto root = Load(Nested(levels, indefinite), false);
            EXPECT_LE(TreeDepth(*root), 256) << levels;
        }
    }
}

TEST(Asn1Tree, OversizedInputAndLengthsAreRefused) {
    // A length claiming 2^62 octets fails without allocating it.
    EXPECT_EQ(RootShape(*Load(Hex("04 88 40 00 00 00 00 00 00 00 41"), false)), "");
    EXPECT_FALSE(TQoASN1ConstrainedTag().LoadFromBytes(Hex("30 84 7f ff ff ff 04 01 41")));
    // Above 32 MiB the load is refused with the restriction error (not a false result).
    ByteArray big(static_cast<size_t>(asn1MaxBufferLength) + 1, 0x05);
    try {
        TQoASN1ConstrainedTag().LoadFromBytes(big);
        ADD_FAILURE();
    } catch (const EQoASN1RestrictionViolationError& e) {
        EXPECT_EQ(e.ErrorCode(), 518);
        EXPECT_STREQ(e.what(), "Max ASN.1 buffer length exceeded");
    }
}

TEST(Asn1Tree, SavesWithSizeProtocolAndIndefiniteLengths) {
    TQoASN1SimpleTag tag;
    tag.SetTagId(0x04);
    for (auto [contentSize, header] :
         std::vector<std::pair<size_t, const char*>>{{0, "0400"},
                                                     {127, "047f"},
                                                     {200, "0481c8"},
                                                     {300, "0482012c"},
                                                     {70000, "0483011170"}}) {
        tag.SetContent(ByteArray(contentSize, 0x5A));
        const ByteArray out = tag.SaveToBytes();
        EXPECT_EQ(tag.EncodedSize(), int64_t(out.size()));
        EXPECT_EQ(out.size(), contentSize + Hex(header).size());
        EXPECT_EQ(ToHex(ByteArray(out.begin(), out.begin() + int64_t(Hex(header).size()))), header);
    }

    TQoASN1ConstrainedTag seq;
    seq.SetTagId(0x30);
    seq.AddSimple(0x02, ByteArray{0x05});
    auto& inner = seq.AddConstrained(0xA0);
    inner.AddSimple(0x04, ByteArray{0x41});
    EXPECT_EQ(ToHex(seq.SaveToBytes()),
              "30080201"
              "05a003040141");
    inner.SetUndefSize(true);
    EXPECT_EQ(ToHex(seq.SaveToBytes()),
              "300a020105a08004014100"
              "00");
    seq.SetWriteHeader(false);
    EXPECT_EQ(ToHex(seq.SaveToBytes()),
              "020105a080040141"
              "0000");
    seq.SetWriteHeader(true);

    EXPECT_TRUE(seq.RemoveField(1));
    EXPECT_FALSE(seq.RemoveField(1));
    EXPECT_EQ(ToHex(seq.SaveToBytes()), "3003020105");

    auto& encoded = seq.AddEncoded(Hex("0403616263"));
    EXPECT_EQ(encoded.TagId(), 0x04);
    EXPECT_EQ(ToHex(seq.SaveToBytes()), "30080201050403616263");
}

TEST(Asn1Tree, StreamLoadKeepsLongContentsInTheStream) {
    ByteArray input = Hex("0500 3082 0108 0482 0100");
    input.resize(input.size() + 256, 0x42);
    input.insert(input.end(), {0x02, 0x02, 0x01, 0x00});
    TQoMemoryStream stream(input);
    stream.SetPosition(2);
    TQoASN1ConstrainedTag root;
    root.SetMaxSimpleTagLength(100);
    ASSERT_TRUE(root.LoadFromStream(stream, 0));
    EXPECT_EQ(stream.Position(), int64_t(input.size()));
    const auto* seq = root.GetConstrained(0, 0x30);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->TagOffset(), 0);  // offsets count from where the load started
    const auto* octets = seq->GetSimple(0, 0x04);
    ASSERT_NE(octets, nullptr);
    EXPECT_EQ(octets->DataSource().SourceType(), dstStream);
    EXPECT_TRUE(octets->ContentView().empty());
    EXPECT_EQ(octets->Content(), ByteArray(256, 0x42));
    ASSERT_NE(seq->GetSimple(1, 0x02), nullptr);
    EXPECT_EQ(seq->GetSimple(1, 0x02)->DataSource().SourceType(), dstBuffer);
    EXPECT_EQ(seq->GetSimple(1, 0x02)->Content(), (ByteArray{0x01, 0x00}));
    EXPECT_EQ(seq->SaveToBytes(), ByteArray(input.begin() + 2, input.end()));

    // Contents kept in the stream start where the element's header ends, whatever form the
    // tag has: a BIT STRING's unused-bits octet is read with its header, and a tag number may
    // be written in the long form. Offsets are the same as a buffer load gives.
    for (const char* header : {"0311", "1f0311", "1f0410", "9f8103 10"}) {
        ByteArray element = Hex(std::string("0500 ") + header);
        const size_t contentStart = element.size();
        for (int i = 0; i < 16; ++i) element.push_back(static_cast<uint8_t>(0x60 + i));
        if (element[contentStart - 1] == 0x11) element.insert(element.begin() + contentStart, 0);
        element.insert(element.end(), {0x01, 0x01, 0xff});
        TQoMemoryStream in(element);
        TQoASN1ConstrainedTag streamed;
        streamed.SetMaxSimpleTagLength(8);
        ASSERT_TRUE(streamed.LoadFromStream(in, 0)) << header;
        auto buffered = Load(element);
        ASSERT_EQ(streamed.Count(), 3) << header;
        const auto* fromStream = streamed.GetField(1)->AsSimple();
        const auto* fromBuffer = buffered->GetField(1)->AsSimple();
        EXPECT_EQ(fromStream->DataSource().SourceType(), dstStream) << header;
        EXPECT_EQ(ToHex(fromStream->Content()), ToHex(fromBuffer->Content())) << header;
        EXPECT_EQ(fromStream->TagOffset(), 2) << header;
        EXPECT_EQ(fromBuffer->TagOffset(), 2) << header;
        EXPECT_EQ(fromStream->TagSize(), int64_t(element.size()) - 5) << header;
        EXPECT_EQ(RootShape(streamed), RootShape(*buffered)) << header;
    }

    // Single loads stop after the first element and report what they consumed.
    TQoMemoryStream two(Hex("3080050000000101ff"));
    TQoASN1ConstrainedTag single;
    EXPECT_EQ(single.LoadFromStreamSingle(two, 0), 6);
    EXPECT_EQ(two.Position(), 6);
    EXPECT_EQ(RootShape(single), "30~[05=]");
    const ByteArray buf = Hex("020101 020102");
    EXPECT_EQ(TQoASN1ConstrainedTag().LoadFromBufferSingle(buf.data(), int64_t(buf.size())), 3);
    // Count limits the stream load.
    TQoMemoryStream limited(buf);
    TQoASN1ConstrainedTag part;
    EXPECT_TRUE(part.LoadFromStream(limited, 3));
    EXPECT_EQ(RootShape(part), "02=01");
}

TEST(Asn1Tree, StreamSavingWithUnknownSizesAndFragments) {
    TQoMemoryStream source(ByteArray(40000, 0x33));
    TQoASN1ConstrainedTag seq;
    seq.SetTagId(0x30);
    auto& streamed = seq.AddSimple(0x04);
    streamed.DataSource().Init(source, true);
    int begins = 0, ends = 0;
    streamed.OnContentWriteBegin = [&](const TQoASN1SimpleTag&) { ++begins; };
    streamed.OnContentWriteEnd = [&](const TQoASN1SimpleTag&) { ++ends; };
    EXPECT_TRUE(seq.HasUnknownSize());
    TQoMemoryStream out;
    seq.SaveToStream(out);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    const ByteArray& bytes = out.Bytes();
    EXPECT_EQ(ToHex(ByteArray(bytes.begin(), bytes.begin() + 8)), "3080048400009c40");
    EXPECT_EQ(bytes.size(), 8 + 40000 + 2u);
    TQoASN1ConstrainedTag back;
    ASSERT_TRUE(back.LoadFromBytes(bytes));
    EXPECT_EQ(back.GetConstrained(0, 0x30)->GetSimple(0, 0x04)->Content(), ByteArray(40000, 0x33));

    TQoASN1SimpleTag fragmented;
    fragmented.SetTagId(0x24);  // constructed OCTET STRING in pieces
    fragmented.SetContent(Hex("0102030405"));
    fragmented.SetFragmentSize(2);
    TQoMemoryStream frag;
    fragmented.SaveToStream(frag);
    EXPECT_EQ(ToHex(frag.Bytes()),
              "2480040201020402030404010"
              "50000");
    fragmented.SetTagId(0x04);
    TQoMemoryStream flat;
    fragmented.SaveToStream(flat);
    EXPECT_EQ(ToHex(flat.Bytes()),
              "040201020402030404010"
              "5");

    TQoASN1SimpleTag virt;
    virt.SetTagId(0x04);
    virt.DataSource().OnVirtualDataNeeded = [](int64_t start, uint8_t* buffer, int64_t max) {
        for (int64_t i = 0; i < max; ++i) buffer[i] = uint8_t(start + i);
        return max;
    };
    virt.DataSource().InitVirtual(3);
    EXPECT_EQ(ToHex(virt.SaveToBytes()), "0403000102");
    virt.DataSource().SetSkipVirtualData(true);
    TQoMemoryStream header;
    virt.SaveToStream(header);
    EXPECT_EQ(ToHex(header.Bytes()), "0403");
}

}  // namespace
}  // namespace tessary
