// The RFC 3161 client against openssl as the time-stamping authority: the request as openssl
// reads it, replies from openssl ts -reply (and replies changed or rebuilt around TSTInfos
// signed by openssl cms) processed and checked, and every result code of the client.
#include "tsp/custom_tsp_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "cms/pkcs7_message.h"
#include "crypto/hash/hash_function.h"
#include "pki/der_builder.h"
#include "platform/platform.h"
#include "support/der_edit.h"
#include "tsp/token_signer.h"
#include "tsp/tsa_fixtures.h"
#include "util/base64.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::der;

std::string Q(const std::string& s) { return ShellQuote(s); }

std::string UpperHex(ByteView bytes) {
    std::string hex = ToHex(bytes);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// A client whose transport is openssl ts -reply run on the request it builds; the reply may be
// changed on the way, and the request may be built for another digest.
class OpensslTSPClient : public TQoCustomTSPClient {
  public:
    explicit OpensslTSPClient(const TempDir& dir) : FDir(dir) { SetHashAlgorithm(algSHA256); }

    int Timestamp(ByteView hashedData, TKvPKIStatus& serverResult, int32_t& failureInfo,
                  ByteArray& replyCMS) override {
        const std::string query = FDir / "client.tsq";
        WriteFile(query, CreateRequest(SentDigest.empty() ? hashedData : ByteView(SentDigest)));
        LastReply = TsaReply(FDir, query, Section);
        if (Mangle) LastReply = Mangle(LastReply);
        return HandleReply(hashedData, LastReply, serverResult, failureInfo, replyCMS);
    }

    std::string Section;
    ByteArray SentDigest;
    std::function<ByteArray(const ByteArray&)> Mangle;
    ByteArray LastReply;

  private:
    const TempDir& FDir;
};

struct Outcome {
    int Code = -100;
    TKvPKIStatus Status = psWaiting;
    int32_t FailureInfo = -1;
    ByteArray Token;
};

Outcome Stamp(TQoTSPClass& client, ByteView digest) {
    Outcome o;
    o.Code = client.Timestamp(digest, o.Status, o.FailureInfo, o.Token);
    return o;
}

Outcome Process(TQoCustomTSPClient& client, ByteView reply, ByteView digest) {
    Outcome o;
    o.Code = client.ProcessReply(reply, o.Status, o.FailureInfo, o.Token);
    if (o.Code == 0 && (o.Status == psGranted || o.Status == psGrantedWithMods))
        o.Code = client.CheckReply(digest);
    return o;
}

ByteArray Digest(const std::string& text) {
    return TQoHashFunction::Hash(algSHA256, ByteArray(text.begin(), text.end()));
}

// The lines "Name: value" of openssl's text output.
std::map<std::string, std::string> TextFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

std::map<std::string, std::string> ReplyText(const TempDir& dir, ByteView reply) {
    WriteFile(dir / "text.tsr", reply);
    return TextFields(RunOk("OPENSSL_CONF=/dev/null openssl ts -reply -in " + Q(dir / "text.tsr") +
                            " -text 2>/dev/null"));
}

// A timestamp token that the TSA key signs anew over the TSTInfo given, as a TSA signs it.
ByteArray TokenAround(const TempDir& dir, const ByteArray& tstInfo, bool certificates = true) {
    TokenSigner tsa{TsaFixture("tsa.crt"), TsaFixture("tsa.key"), ""};
    if (!certificates) tsa.Options &= static_cast<TKvCMSSigningOptions>(~csoIncludeCertToMessage);
    return SignTSTInfo(dir, tstInfo, tsa);
}

// A TimeStampResp with status granted around a token that the TSA key signs anew over the
// TSTInfo given.
ByteArray ReplyAround(const TempDir& dir, const ByteArray& tstInfo, bool certificates = true) {
    return Seq({Seq({Int({0})}), TokenAround(dir, tstInfo, certificates)});
}

// The children of the TSTInfo in a genuine reply from the TSA for the client's request.
std::vector<ByteArray> GenuineTSTInfo(OpensslTSPClient& client, ByteView digest) {
    Outcome o = Stamp(client, digest);
    EXPECT_EQ(o.Code, 0);
    TQoPKCS7Message message;
    EXPECT_EQ(message.LoadFromBuffer(o.Token), 0);
    return Children(message.SignedData().Content());
}

TEST(TspRequest, IsTheRfc3161RequestOpensslReads) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("request");
    const ByteArray nonce = client.TSPInfo().Nonce();
    ASSERT_EQ(nonce.size(), 8u);
    EXPECT_EQ(nonce[0] & 0x81, 0x01);  // positive and not zero

    const ByteArray request = client.CreateRequest(digest);
    ASSERT_EQ(request.size(), 67u);
    EXPECT_EQ(UpperHex(request),
              "3041020101302F300B0609608648016503040201"
              "0420" +
                  UpperHex(digest) + "0208" + UpperHex(nonce) + "0101FF");

    WriteFile(dir / "req.tsq", request);
    auto fields = TextFields(RunOk("OPENSSL_CONF=/dev/null openssl ts -query -in " +
                                   Q(dir / "req.tsq") + " -text 2>/dev/null"));
    EXPECT_EQ(fields["Version"], "1");
    EXPECT_EQ(fields["Hash Algorithm"], "sha256");
    EXPECT_EQ(fields["Policy OID"], "unspecified");
    EXPECT_EQ(fields["Nonce"], "0x" + UpperHex(nonce));
    EXPECT_EQ(fields["Certificate required"], "yes");

    // openssl answers it, and the answer is for this request.
    const ByteArray reply = TsaReply(dir, dir / "req.tsq");
    WriteFile(dir / "reply.tsr", reply);
    EXPECT_NE(RunOk("OPENSSL_CONF=/dev/null openssl ts -verify -queryfile " + Q(dir / "req.tsq") +
                    " -in " + Q(dir / "reply.tsr") + " -CAfile " + Q(TsaFixture("ca.crt")) +
                    " 2>/dev/null")
                  .find("Verification: OK"),
              std::string::npos);
}

TEST(TspRequest, FollowsTheClientSettings) {
    TempDir dir;
    OpensslTSPClient client(dir);
    client.SetHashAlgorithm(algSHA1);
    client.SetIncludeCertificates(false);
    client.SetReqPolicy(ByteView(Oid("1.2.3.4.5.6")).subspan(2));
    client.TSPInfo().SetNonce(FromHex("0123456789abcdef0102"));  // sent cut to 8 octets
    WriteFile(dir / "req.tsq", client.CreateRequest(ByteArray(20, 0xAB)));
    auto fields = TextFields(RunOk("OPENSSL_CONF=/dev/null openssl ts -query -in " +
                                   Q(dir / "req.tsq") + " -text 2>/dev/null"));
    EXPECT_EQ(fields["Hash Algorithm"], "sha1");
    EXPECT_EQ(fields["Policy OID"], "1.2.3.4.5.6");
    EXPECT_EQ(fields["Nonce"], "0x0123456789ABCDEF");
    EXPECT_EQ(fields["Certificate required"], "no");

    // Without a nonce none is sent.
    client.TSPInfo().SetNonce({});
    WriteFile(dir / "req.tsq", client.CreateRequest(ByteArray(20, 0xAB)));
    fields = TextFields(RunOk("OPENSSL_CONF=/dev/null openssl ts -query -in " + Q(dir / "req.tsq") +
                              " -text 2>/dev/null"));
    EXPECT_EQ(fields["Nonce"], "unspecified");

    // Each client has its own nonce.
    OpensslTSPClient other(dir);
    EXPECT_NE(other.TSPInfo().Nonce(), OpensslTSPClient(dir).TSPInfo().Nonce());
}

TEST(TspClient, GrantedReplyGivesTheTokenOpensslVerifies) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const std::string data = dir / "data.bin";
    WriteTextFile(data, "data to be timestamped\n");
    const ByteArray digest = Digest("data to be timestamped\n");
    std::vector<int> errors;
    client.OnTSPError = [&](TQoCustomTSPClient&, int code) { errors.push_back(code); };

    const Outcome o = Stamp(client, digest);
    ASSERT_EQ(o.Code, 0);
    EXPECT_EQ(o.Status, psGranted);
    EXPECT_EQ(o.FailureInfo, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(o.Token, TsaToken(dir, client.LastReply));

    WriteFile(dir / "token.der", o.Token);
    for (const std::string& what : {"-data " + Q(data), "-digest " + ToHex(digest)}) {
        EXPECT_NE(RunOk("OPENSSL_CONF=/dev/null openssl ts -verify " + what + " -in " +
                        Q(dir / "token.der") + " -token_in -CAfile " + Q(TsaFixture("tsa.crt")) +
                        " -partial_chain 2>/dev/null")
                      .find("Verification: OK"),
                  std::string::npos)
            << what;
    }

    // The parsed token information is what openssl prints.
    const TQoClientTSPInfo& info = client.TSPInfo();
    auto fields = ReplyText(dir, client.LastReply);
    EXPECT_EQ(info.LastValidationResult(), 0);
    EXPECT_EQ(std::stoull(fields["Serial number"], nullptr, 16),
              std::stoull(ToHex(info.SerialNumber()), nullptr, 16));
    EXPECT_EQ(fields["Nonce"], "0x" + UpperHex(info.Nonce()));
    EXPECT_EQ(info.ResponseNonce(), info.Nonce());
    ASSERT_TRUE(info.AccuracySet());
    char accuracy[96];
    std::snprintf(accuracy, sizeof accuracy, "0x%02X seconds, 0x%04X millis, 0x%02X micros",
                  info.AccuracySec(), info.AccuracyMilli(), info.AccuracyMicro());
    EXPECT_EQ(fields["Accuracy"], accuracy);
    EXPECT_EQ(info.AccuracySec(), 1);
    ASSERT_TRUE(info.TSANameSet());
    EXPECT_EQ(info.TSAName().NameType(), gnDirectoryName);
    EXPECT_EQ(fields["TSA"], "DirName:" + info.TSAName().DirectoryName().SaveToDNString());
    const TKvDateTimeParts t = DecodeDateTime(info.Time());
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char time[64];
    std::snprintf(time, sizeof time, "%s %2d %02d:%02d:%02d %d GMT", months[t.Month - 1], t.Day,
                  t.Hour, t.Minute, t.Second, t.Year);
    EXPECT_EQ(fields["Time stamp"], time);
    EXPECT_EQ(info.HashAlgorithm(), algSHA256);
    EXPECT_EQ(info.HashedData(), digest);

    // The signer is the TSA, among the token's certificates.
    const TQoX509Certificate* signer = info.GetSignerCertificate();
    ASSERT_NE(signer, nullptr);
    EXPECT_TRUE(SameBytes(signer->Binary(), ReadFile(TsaFixture("tsa.der"))));
    EXPECT_EQ(info.Certificates().Count(), 2);
}

TEST(TspClient, GrantedWithModificationsIsSuccess) {
    TempDir dir;
    OpensslTSPClient client(dir);
    client.Mangle = [](const ByteArray& reply) {
        std::vector<ByteArray> parts = Children(reply);
        parts[0] = Seq({Int({1})});
        return Rebuild(0x30, parts);
    };
    const Outcome o = Stamp(client, Digest("mods"));
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Status, psGrantedWithMods);
    EXPECT_FALSE(o.Token.empty());
}

// The reply read once: status, the token as it stands in the reply, and the check the token was
// given (the TSTInfo read there) come back together; a token for another request keeps its
// check but fails the request's.
TEST(TspClient, ReadReplyToGivesStatusTokenAndItsCheck) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("read once");
    const std::string query = dir / "once.tsq";
    WriteFile(query, client.CreateRequest(digest));
    const ByteArray reply = TsaReply(dir, query, "");

    const TKvTimestampReply read = client.ReadReplyTo(digest, reply);
    ASSERT_EQ(read.Result, 0);
    EXPECT_EQ(read.Status, psGranted);
    EXPECT_EQ(read.Token, TsaToken(dir, reply));
    ASSERT_NE(read.Check, nullptr);
    EXPECT_EQ(read.Check->Token, read.Token);
    ASSERT_TRUE(read.Check->Info.has_value());
    EXPECT_EQ(read.Check->Info->HashedMessage, digest);
    EXPECT_EQ(client.TSPInfo().Check(), read.Check);

    const TKvTimestampReply other = client.ReadReplyTo(Digest("not asked"), reply);
    EXPECT_EQ(other.Result, TSP_ERROR_IMPRINT_MISMATCH);
    ASSERT_NE(other.Check, nullptr);
    EXPECT_EQ(other.Check->Result, 0);
}

TEST(TspClient, TokenMustAnswerTheRequest) {
    TempDir dir;
    const ByteArray digest = Digest("asked for");
    std::vector<int> errors;

    // The request went out for another digest, or for another algorithm.
    OpensslTSPClient client(dir);
    client.OnTSPError = [&](TQoCustomTSPClient&, int code) { errors.push_back(code); };
    client.SentDigest = Digest("something else");
    EXPECT_EQ(Stamp(client, digest).Code, TSP_ERROR_IMPRINT_MISMATCH);
    EXPECT_EQ(errors, std::vector<int>{TSP_ERROR_IMPRINT_MISMATCH});

    OpensslTSPClient sha1(dir);
    sha1.SetHashAlgorithm(algSHA1);
    sha1.TSPInfo().SetNonce(client.TSPInfo().Nonce());
    WriteFile(dir / "sha1.tsq", sha1.CreateRequest(ByteArray(20, 0x5A)));
    const ByteArray sha1Reply = TsaReply(dir, dir / "sha1.tsq");
    EXPECT_EQ(Process(client, sha1Reply, ByteArray(20, 0x5A)).Code, TSP_ERROR_IMPRINT_MISMATCH);
    EXPECT_EQ(Process(sha1, sha1Reply, ByteArray(20, 0x5A)).Code, 0);

    // Another nonce: a reply to another client's request, unless nonces are ignored.
    OpensslTSPClient stranger(dir);
    WriteFile(dir / "stranger.tsq", stranger.CreateRequest(digest));
    const ByteArray strangerReply = TsaReply(dir, dir / "stranger.tsq");
    EXPECT_EQ(Process(client, strangerReply, digest).Code, TSP_ERROR_NONCE_MISMATCH);
    client.SetOptions(tsoIgnoreBadNonce);
    EXPECT_EQ(Process(client, strangerReply, digest).Code, 0);
}

TEST(TspClient, NonceWithAnExtraLeadingZeroMatches) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("nonce");
    std::vector<ByteArray> tst = GenuineTSTInfo(client, digest);
    // version, policy, imprint, serial, time, accuracy, ordering, nonce, tsa
    ASSERT_EQ(tst.size(), 9u);
    ASSERT_EQ(tst[7][0], 0x02);
    ASSERT_EQ(tst[7], Int(client.TSPInfo().Nonce()));

    ByteArray padded = {0x00};
    padded.insert(padded.end(), client.TSPInfo().Nonce().begin(), client.TSPInfo().Nonce().end());
    tst[7] = Int(padded);
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest).Code, 0);
    EXPECT_EQ(client.TSPInfo().ResponseNonce(), padded);

    ByteArray changed = client.TSPInfo().Nonce();
    changed.back() ^= 1;
    tst[7] = Int(changed);
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest).Code,
              TSP_ERROR_NONCE_MISMATCH);

    // A token without nonce, and a granted reply without token: empty response nonce.
    tst.erase(tst.begin() + 7);
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest).Code,
              TSP_ERROR_NONCE_MISMATCH);
    Outcome bare;
    EXPECT_EQ(
        client.ProcessReply(Seq({Seq({Int({0})})}), bare.Status, bare.FailureInfo, bare.Token), 0);
    EXPECT_TRUE(bare.Token.empty());
    EXPECT_TRUE(client.TSPInfo().ResponseNonce().empty());
    EXPECT_EQ(client.CheckReply(digest), TSP_ERROR_NONCE_MISMATCH);
}

TEST(TspClient, TstInfoOfAnotherVersionIsRefused) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("version");
    std::vector<ByteArray> tst = GenuineTSTInfo(client, digest);
    tst[0] = Int({2});
    const Outcome o = Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest);
    EXPECT_EQ(o.Code, TSP_ERROR_BAD_TSTINFO);
    EXPECT_EQ(client.TSPInfo().LastValidationResult(), TSP_VALIDATION_BAD_TSTINFO);

    // Too few fields, a time that is no GeneralizedTime.
    std::vector<ByteArray> shortInfo(tst.begin(), tst.begin() + 4);
    shortInfo[0] = Int({1});
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, shortInfo)), digest).Code,
              TSP_ERROR_BAD_TSTINFO);
    tst[0] = Int({1});
    tst[4] = Element(0x17, {'2', '6', '1', '2', '1', '6', '0', '0', '0', '0', '0', '0', 'Z'});
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest).Code,
              TSP_ERROR_BAD_TSTINFO);
}

TEST(TspClient, RejectionCarriesStatusAndFailureInfo) {
    TempDir dir;
    OpensslTSPClient client(dir);
    client.SetHashAlgorithm(algMD5);  // not among the TSA's digests
    Outcome o = Stamp(client, ByteArray(16, 0x11));
    EXPECT_EQ(o.Code, TSP_ERROR_NOT_GRANTED);
    EXPECT_EQ(o.Status, psRejection);
    EXPECT_EQ(o.FailureInfo, 128);  // badAlg
    EXPECT_TRUE(o.Token.empty());

    // The same without a status text: failInfo is then the second field.
    o = Process(client, Seq({Seq({Int({2}), ByteArray{0x03, 0x02, 0x07, 0x80}})}), {});
    EXPECT_EQ(o.Code, TSP_ERROR_NOT_GRANTED);
    EXPECT_EQ(o.Status, psRejection);
    EXPECT_EQ(o.FailureInfo, 128);
    o = Process(client, Seq({Seq({Int({3})})}), {});
    EXPECT_EQ(o.Code, TSP_ERROR_NOT_GRANTED);
    EXPECT_EQ(o.Status, psWaiting);
}

TEST(TspClient, Base64RepliesAreDecoded) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("base64");
    for (bool wide : {false, true}) {
        for (bool multiLine : {false, true}) {
            client.Mangle = [&](const ByteArray& reply) {
                const std::string text = Base64EncodeToText(reply, multiLine);
                ByteArray out;
                for (char c : text) {
                    out.push_back(static_cast<uint8_t>(c));
                    if (wide) out.push_back(0);
                }
                return out;
            };
            const Outcome o = Stamp(client, digest);
            EXPECT_EQ(o.Code, 0) << wide << multiLine;
            EXPECT_EQ(o.Token, TsaToken(dir, Base64DecodeText(std::string(client.LastReply.begin(),
                                                                          client.LastReply.end()))))
                << wide << multiLine;
            if (wide) break;  // the wide form once is enough
        }
    }
}

TEST(TspClient, CertificatesOnlyWhenAskedFor) {
    TempDir dir;
    const ByteArray digest = Digest("certificates");
    OpensslTSPClient client(dir);
    client.SetIncludeCertificates(false);
    // The TSA leaves its certificate out: the token cannot be checked, and is accepted.
    Outcome o = Stamp(client, digest);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(client.TSPInfo().LastValidationResult(), MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
    EXPECT_EQ(client.TSPInfo().GetSignerCertificate(), nullptr);

    // A token that holds certificates nobody asked for.
    OpensslTSPClient asking(dir);
    std::vector<ByteArray> tst = GenuineTSTInfo(asking, digest);
    client.TSPInfo().SetNonce(asking.TSPInfo().Nonce());
    EXPECT_EQ(Process(client, ReplyAround(dir, Rebuild(0x30, tst)), digest).Code,
              TSP_ERROR_UNEXPECTED_CERTIFICATES);
    // Asked for but missing: the signer's certificate is not found.
    EXPECT_EQ(Process(asking, ReplyAround(dir, Rebuild(0x30, tst), false), digest).Code,
              MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
}

TEST(TspClient, CertificateValidationHandlerDecides) {
    TempDir dir;
    const ByteArray digest = Digest("validate");
    OpensslTSPClient client(dir);
    std::string seenSubject;
    int seenExtra = -1;
    TKvCertificateValidity verdict = cvOk;
    bool goOn = true;
    client.OnCertificateValidate = [&](TQoCustomTSPClient&, const TQoX509Certificate* certificate,
                                       TQoCustomCertStorage& extra,
                                       TKvCertificateValidity& validity,
                                       TKvCertificateValidityReasons& reason, bool& doContinue) {
        EXPECT_EQ(validity, cvOk);
        EXPECT_TRUE(doContinue);
        seenSubject = certificate ? certificate->SubjectName().CommonName : "";
        seenExtra = extra.Count();
        validity = verdict;
        reason = vrUnknownCA;
        doContinue = goOn;
    };
    EXPECT_EQ(Stamp(client, digest).Code, 0);
    EXPECT_EQ(seenSubject, "Tessary Test TSA tsa");
    EXPECT_EQ(seenExtra, 2);

    verdict = cvInvalid;
    EXPECT_EQ(Stamp(client, digest).Code, 0);  // invalid, but the handler lets it go on
    goOn = false;
    EXPECT_EQ(Stamp(client, digest).Code, TSP_ERROR_CERTIFICATE_REJECTED);
}

TEST(TspClient, BadSignatureFailsUnlessIgnored) {
    TempDir dir;
    const ByteArray digest = Digest("signature");
    OpensslTSPClient client(dir);
    ByteArray good;
    client.Mangle = [&](const ByteArray& reply) {
        good = reply;
        ByteArray bad = reply;
        bad[bad.size() - 5] ^= 0x01;  // inside the signature value
        return bad;
    };
    EXPECT_EQ(Stamp(client, digest).Code, MV_ERROR_INVALID_SIGNATURE);
    EXPECT_EQ(client.TSPInfo().LastValidationResult(), MV_ERROR_INVALID_SIGNATURE);

    client.SetOptions(tsoIgnoreBadSignature);
    EXPECT_EQ(Stamp(client, digest).Code, 0);
    // The failure stays visible, and the token was read all the same.
    EXPECT_EQ(client.TSPInfo().LastValidationResult(), MV_ERROR_INVALID_SIGNATURE);
    EXPECT_EQ(client.TSPInfo().HashedData(), digest);
}

TEST(TspClient, MalformedRepliesGiveCodesNotExceptions) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("malformed");
    ASSERT_EQ(Stamp(client, digest).Code, 0);
    const ByteArray reply = client.LastReply;

    struct Case {
        const char* Name;
        ByteArray Bytes;
        int Code;
    } cases[] = {
        {"empty", {}, TSP_ERROR_BAD_REPLY},
        {"text", {'h', 'e', 'l', 'l', 'o', '!'}, TSP_ERROR_BAD_REPLY},
        {"Base64 of nothing useful", {'A', 'A', 'A', 'A'}, TSP_ERROR_BAD_REPLY},
        {"primitive", {0x02, 0x01, 0x00}, TSP_ERROR_BAD_REPLY},
        {"no status", Seq({Seq({})}), TSP_ERROR_BAD_REPLY},
        {"status not INTEGER", Seq({Seq({Octets({0})})}), TSP_ERROR_BAD_REPLY},
        {"token not signed data", Seq({Seq({Int({0})}), Seq({Int({1})})}),
         MV_ERROR_INVALID_MESSAGE},
        {"header only", ByteArray(reply.begin(), reply.begin() + 4), TSP_ERROR_BAD_REPLY},
    };
    for (const Case& c : cases) {
        Outcome o;
        EXPECT_NO_THROW(o.Code = client.ProcessReply(c.Bytes, o.Status, o.FailureInfo, o.Token))
            << c.Name;
        EXPECT_EQ(o.Code, c.Code) << c.Name;
    }

    // Every cut of the reply, and single-bit changes all over it: a code, never an exception,
    // and never success for a cut reply.
    for (size_t n = 0; n < reply.size(); n += 13) {
        Outcome o;
        EXPECT_NO_THROW(o.Code = client.ProcessReply(ByteView(reply).first(n), o.Status,
                                                     o.FailureInfo, o.Token));
        EXPECT_NE(o.Code, 0) << n;
    }
    for (size_t i = 0; i < reply.size(); i += 7) {
        ByteArray changed = reply;
        changed[i] ^= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_NO_THROW(Process(client, changed, digest)) << i;
    }
}

TEST(TspClient, ParsesTstInfoDirectly) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("direct");
    std::vector<ByteArray> tst = GenuineTSTInfo(client, digest);
    TQoClientTSPInfo info;
    ASSERT_EQ(info.ParseCMS(Rebuild(0x30, tst), true), 0);
    EXPECT_EQ(info.HashedData(), digest);
    EXPECT_EQ(info.MessageImprint(), tst[2]);
    EXPECT_EQ(info.Certificates().Count(), 0);
    info.Reset();
    EXPECT_TRUE(info.Nonce().empty());
    EXPECT_TRUE(info.MessageImprint().empty());
    EXPECT_FALSE(info.TSANameSet());
}

// The one TSTInfo reader is exact: the fields of the syntax in their order, nothing after the
// extensions (nor inside the accuracy or the imprint), DER integers.
TEST(TspClient, TstInfoIsReadExactly) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("exact");
    const std::vector<ByteArray> tst = GenuineTSTInfo(client, digest);
    // openssl's fields: version, policy, imprint, serial, genTime, accuracy, ordering, nonce,
    // tsa; accuracy { seconds, [0] millis, [1] micros }.
    ASSERT_EQ(tst.size(), 9u);
    ASSERT_EQ(tst[7][0], 0x02);
    const auto with = [&](size_t index, const ByteArray& field) {
        std::vector<ByteArray> fields = tst;
        if (index < fields.size())
            fields[index] = field;
        else
            fields.push_back(field);
        return Rebuild(0x30, fields);
    };
    std::vector<ByteArray> accuracy = Children(tst[5]);
    accuracy.push_back(Null());
    std::vector<ByteArray> imprint = Children(tst[2]);
    imprint.push_back(Null());
    std::vector<ByteArray> extended = tst;
    extended.push_back(Ctx(1, {Seq({Seq({Oid("1.2.3"), Octets({1})})})}));
    extended.push_back(Null());
    const ByteArray afterExtensions = Rebuild(0x30, extended);
    const struct {
        const char* Name;
        ByteArray TSTInfo;
        bool Reads;
    } cases[] = {
        {"as openssl wrote it", Rebuild(0x30, tst), true},
        {"with extensions", with(9, Ctx(1, {Seq({Seq({Oid("1.2.3"), Octets({1})})})})), true},
        {"a field after the extensions", afterExtensions, false},
        {"a field after the tsa name", with(9, Null()), false},
        {"a field inside the accuracy", with(5, Rebuild(0x30, accuracy)), false},
        {"a field inside the imprint", with(2, Rebuild(0x30, imprint)), false},
        {"a version of two octets", with(0, Int({0, 1})), false},
        {"an octet after the TSTInfo", Cat({Rebuild(0x30, tst), {0x00}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoClientTSPInfo info;
        EXPECT_EQ(info.ParseCMS(c.TSTInfo, true) == 0, c.Reads);
        if (c.Reads) {
            EXPECT_EQ(info.HashedData(), digest);
            EXPECT_TRUE(info.AccuracySet());
            EXPECT_TRUE(info.TSANameSet());
            EXPECT_EQ(info.ResponseNonce(), ByteArray(tst[7].begin() + 2, tst[7].end()));
        }
    }
}

// Tokens signed by what is no time-stamping authority, or bearing an implausible time, are
// refused with their reason. openssl ts -verify, trusting the TSA's CA, refuses the same
// signers (it judges a chain by its trusted certificates, not by those the token carries, and
// no genTime against the clock, so it has no verdict of its own there).
TEST(TspClient, TokensFromAnAuthorityOnly) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("authority");
    const std::vector<ByteArray> genuine = GenuineTSTInfo(client, digest);
    const ByteArray tstInfo = Rebuild(0x30, genuine);
    const TDateTime now = platform::NowUtc();
    const std::string bad = TsaSignerFixtures() + "/";
    const TokenSigner tsa{TsaFixture("tsa.crt"), TsaFixture("tsa.key"), TsaFixture("ca.crt")};
    const auto issued = [&](const std::string& name) {
        return TokenSigner{bad + name + ".crt", bad + name + ".key", TsaFixture("ca.crt")};
    };
    // The TSTInfo with the date of its genTime (openssl writes whole seconds) changed.
    const auto onDate = [&](const std::string& date) {
        std::vector<ByteArray> fields = genuine;
        EXPECT_EQ(fields[4].size(), 17u);
        std::copy(date.begin(), date.end(), fields[4].begin() + 2);
        return Rebuild(0x30, fields);
    };
    const TDateTime in1999 =
        ParseGeneralizedTime("19990601" + std::string(genuine[4].begin() + 10, genuine[4].end()));
    const struct {
        const char* Name;
        ByteArray TSTInfo;
        TokenSigner By;
        TDateTime Clock;
        int Code;
        const char* Reason;
        int Openssl;  // openssl ts -verify: 1 accepts, 0 refuses, -1 not asked
    } cases[] = {
        {"the TSA, signed anew", tstInfo, tsa, now, 0, "", 1},
        {"the TSA without its CA in the token: the chain ends at the last one present", tstInfo,
         TokenSigner{TsaFixture("tsa.crt"), TsaFixture("tsa.key"), ""}, now, 0, "", 1},
        {"an expired certificate", tstInfo, issued("expired"), now, TSP_ERROR_NOT_AN_AUTHORITY,
         "the timestamp signer's certificate is not valid at the time of the timestamp", 0},
        {"no time-stamping usage", tstInfo, issued("noeku"), now, TSP_ERROR_NOT_AN_AUTHORITY,
         "the timestamp signer's certificate lacks the time-stamping extended key usage", 0},
        {"a time-stamping usage not critical", tstInfo, issued("noncritical"), now,
         TSP_ERROR_NOT_AN_AUTHORITY,
         "the time-stamping extended key usage of the timestamp signer's certificate is not "
         "marked critical",
         0},
        {"a code-signing certificate", tstInfo, issued("codesign"), now, TSP_ERROR_NOT_AN_AUTHORITY,
         "the timestamp signer's certificate lacks the time-stamping extended key usage", 0},
        {"a self-signed certificate", tstInfo,
         TokenSigner{bad + "selfsigned.crt", bad + "selfsigned.key", ""}, now,
         TSP_ERROR_NOT_AN_AUTHORITY, "the timestamp signer's certificate is self-signed", 0},
        {"an issuer whose signature does not verify", tstInfo,
         TokenSigner{TsaFixture("tsa.crt"), TsaFixture("tsa.key"), bad + "fakeca.crt"}, now,
         TSP_ERROR_NOT_AN_AUTHORITY,
         "the certificate chain of the timestamp signer does not verify", -1},
        {"genTime in 1999", onDate("19990601"), tsa, now, TSP_ERROR_IMPLAUSIBLE_TIME,
         "the time of the timestamp is more than a day away from the local clock", -1},
        {"genTime in 2099", onDate("20990601"), tsa, now, TSP_ERROR_IMPLAUSIBLE_TIME,
         "the time of the timestamp is more than a day away from the local clock", -1},
        // With the clock in 1999 the time is plausible, but the TSA's certificate was not valid.
        {"genTime in 1999 on a clock of 1999", onDate("19990601"), tsa, in1999,
         TSP_ERROR_NOT_AN_AUTHORITY,
         "the timestamp signer's certificate is not valid at the time of the timestamp", -1},
    };
    int reported = 0;
    client.OnTSPError = [&](TQoCustomTSPClient&, int code) { reported = code; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        client.Clock = [&c] { return c.Clock; };
        const ByteArray token = SignTSTInfo(dir, c.TSTInfo, c.By);
        reported = 0;
        TKvPKIStatus status = psWaiting;
        int32_t failureInfo = 0;
        ByteArray cms;
        EXPECT_EQ(
            client.HandleReply(digest, Seq({Seq({Int({0})}), token}), status, failureInfo, cms),
            c.Code);
        EXPECT_EQ(reported, c.Code);
        EXPECT_EQ(client.TSPInfo().LastValidationReason(), c.Reason);
        if (c.Openssl < 0) continue;
        WriteFile(dir / "verify.tsr", token);
        const CommandResult openssl = test::Run(
            "OPENSSL_CONF=/dev/null openssl ts -verify -token_in -in " + Q(dir / "verify.tsr") +
            " -digest " + ToHex(digest) + " -CAfile " + Q(TsaFixture("ca.crt")) + " 2>&1");
        EXPECT_EQ(openssl.ExitCode == 0, c.Openssl == 1) << openssl.Out;
    }
    // The reply openssl ts made itself passes on the real clock.
    client.Clock = [now] { return now; };
    client.Mangle = nullptr;
    EXPECT_EQ(Stamp(client, digest).Code, 0);
    EXPECT_TRUE(client.TSPInfo().LastValidationReason().empty());
}

// A token is held to what RFC 3161 and careful verifiers ask of its signature: signed
// attributes, digested with SHA-256 or stronger, an ESS signing-certificate attribute that
// names the signer, and certificates that all read. openssl ts -verify, trusting the TSA's CA,
// is the oracle where it has a verdict of its own (it insists on the ESS attribute).
TEST(TspClient, TokensMadeAsCarefulVerifiersWantThem) {
    TempDir dir;
    OpensslTSPClient client(dir);
    const ByteArray digest = Digest("careful");
    const ByteArray tstInfo = Rebuild(0x30, GenuineTSTInfo(client, digest));
    const TokenSigner tsa{TsaFixture("tsa.crt"), TsaFixture("tsa.key"), TsaFixture("ca.crt")};
    const auto with = [&](int32_t digestAlgorithm, TKvCMSSigningOptions options) {
        TokenSigner by = tsa;
        by.Digest = digestAlgorithm;
        by.Options = options;
        return SignTSTInfo(dir, tstInfo, by);
    };
    // The token with one more element in its certificate set: an INTEGER, or a certificate
    // whose signature algorithm is cut off.
    const auto withCertificate = [&](const ByteArray& extra) {
        test::TDerNode token = test::TDerNode::Parse(SignTSTInfo(dir, tstInfo, tsa));
        test::TDerNode& signedData = token.At({1, 0});
        for (test::TDerNode& field : signedData.Children)
            if (field.Identifier == ByteArray{0xA0})
                field.Children.push_back(test::TDerNode::Parse(extra));
        return token.Encode();
    };
    test::TDerNode cutCertificate = test::TDerNode::Parse(test::ReadFile(TsaFixture("ca.der")));
    cutCertificate.Children.pop_back();
    const TKvCMSSigningOptions noEss = kDefaultCMSSigningOptions & ~csoIncludeCertToAttributes;
    const TKvCMSSigningOptions essV1 =
        kDefaultCMSSigningOptions & ~csoForceSigningCertificateV2Usage;
    const struct {
        const char* Name;
        ByteArray Token;
        int Code;
        const char* Reason;
        int Openssl;  // openssl ts -verify: 1 accepts, 0 refuses, -1 not asked
    } cases[] = {
        {"SHA-256 with the ESS v2 attribute", with(algSHA256, kDefaultCMSSigningOptions), 0, "", 1},
        {"SHA-512", with(algSHA512, kDefaultCMSSigningOptions), 0, "", 1},
        {"the ESS v1 attribute", with(algSHA256, essV1), 0, "", 1},
        {"signed attributes digested with SHA-1", with(algSHA1, kDefaultCMSSigningOptions),
         TSP_ERROR_WEAK_TOKEN,
         "the signed attributes of the timestamp token are digested with SHA-1, which is too "
         "weak",
         -1},
        {"signed attributes digested with MD5", with(algMD5, kDefaultCMSSigningOptions),
         TSP_ERROR_WEAK_TOKEN,
         "the signed attributes of the timestamp token are digested with MD5, which is too weak",
         -1},
        {"no signed attributes", with(algSHA256, csoIncludeCertToMessage), TSP_ERROR_WEAK_TOKEN,
         "the timestamp token has no signed attributes", 0},
        {"no ESS attribute", with(algSHA256, noEss), TSP_ERROR_WEAK_TOKEN,
         "the timestamp token has no signing-certificate attribute", 0},
        {"an INTEGER among the certificates", withCertificate(Int({1})), TSP_ERROR_WEAK_TOKEN,
         "certificate 3 of the timestamp token does not read", -1},
        {"a damaged certificate among them", withCertificate(cutCertificate.Encode()),
         TSP_ERROR_WEAK_TOKEN, "certificate 3 of the timestamp token does not read", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKvPKIStatus status = psWaiting;
        int32_t failureInfo = 0;
        ByteArray cms;
        EXPECT_EQ(
            client.HandleReply(digest, Seq({Seq({Int({0})}), c.Token}), status, failureInfo, cms),
            c.Code);
        EXPECT_EQ(client.TSPInfo().LastValidationReason(), c.Reason);
        if (c.Openssl < 0) continue;
        WriteFile(dir / "verify.tsr", c.Token);
        const CommandResult openssl = test::Run(
            "OPENSSL_CONF=/dev/null openssl ts -verify -token_in -in " + Q(dir / "verify.tsr") +
            " -digest " + ToHex(digest) + " -CAfile " + Q(TsaFixture("ca.crt")) + " 2>&1");
        EXPECT_EQ(openssl.ExitCode == 0, c.Openssl == 1) << openssl.Out;
    }
}

}  // namespace
}  // namespace tessary
