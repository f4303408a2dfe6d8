// The TSTInfo reader's optional fields: the accuracy's implicitly tagged INTEGERs and the
// ordering BOOLEAN, which DER allows only as 00 or FF.
#include "cms/tst_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/oid.h"

namespace tessary {
namespace {

using TKvFields = std::function<void(TQoDerWriter<>&)>;

// A TSTInfo of version 1 with the fields after genTime written by tail.
ByteArray TSTInfoWith(const TKvFields& tail) {
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& f) {
            f.AddUint64(1);
            f.AddOid(TextToOid("1.2.3.4"));
            f.AddSequence([](TQoDerWriter<>& imprint) {
                imprint.AddSequence(
                    [](TQoDerWriter<>& a) { a.AddOid(DigestAlgorithmToOID(algSHA256)); });
                imprint.AddOctetString(ByteArray(32, 0x11));
            });
            f.AddUint64(77);
            f.AddString(asn1tag::GeneralizedTime, "20260102030405Z");
            tail(f);
        });
    });
}

TEST(TSTInfoReader, ReadsTheAccuracyUnderItsImplicitTags) {
    const TKvTSTInfo info = ReadTSTInfo(TSTInfoWith([](TQoDerWriter<>& f) {
        f.AddSequence([](TQoDerWriter<>& a) {
            a.AddUint64(2);
            a.AddUint64(300, TKvAsn1Tag::ContextPrimitive(0));
            a.AddUint64(40, TKvAsn1Tag::ContextPrimitive(1));
        });
        f.AddBoolean(true);
    }));
    EXPECT_TRUE(info.AccuracySet);
    EXPECT_EQ(info.AccuracySec, 2);
    EXPECT_EQ(info.AccuracyMilli, 300);
    EXPECT_EQ(info.AccuracyMicro, 40);
    EXPECT_TRUE(info.Ordering);
    EXPECT_EQ(info.HashAlgorithm, algSHA256);
}

TEST(TSTInfoReader, RefusesFieldsThatAreNotDER) {
    struct Case {
        const char* Name;
        TKvFields Tail;
    };
    const Case cases[] = {
        {"ordering 01", [](TQoDerWriter<>& f) { f.Add(asn1tag::Boolean, ByteArray{0x01}); }},
        {"ordering of two octets",
         [](TQoDerWriter<>& f) {
             f.Add(asn1tag::Boolean, ByteArray{0xFF, 0xFF});
         }},
        {"millis as a constructed [0]",
         [](TQoDerWriter<>& f) {
             f.AddSequence([](TQoDerWriter<>& a) {
                 a.AddConstructed(TKvAsn1Tag::ContextConstructed(0),
                                  [](TQoDerWriter<>& m) { m.AddUint64(5); });
             });
         }},
        {"negative micros",
         [](TQoDerWriter<>& f) {
             f.AddSequence([](TQoDerWriter<>& a) {
                 a.Add(TKvAsn1Tag::ContextPrimitive(1), ByteArray{0xFF});
             });
         }},
        {"millis beyond four octets",
         [](TQoDerWriter<>& f) {
             f.AddSequence([](TQoDerWriter<>& a) {
                 a.AddUint64(0x0100000000ull, TKvAsn1Tag::ContextPrimitive(0));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(ReadTSTInfo(TSTInfoWith(c.Tail)), EQoDERError);
    }
    // Ordering FALSE written out is still read.
    EXPECT_FALSE(ReadTSTInfo(TSTInfoWith([](TQoDerWriter<>& f) { f.AddBoolean(false); })).Ordering);
}

}  // namespace
}  // namespace tessary
