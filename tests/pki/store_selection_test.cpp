// Which certificate of a store the options /sha1, /n and /a select, over certificates made by
// an independent writer: a match, none, several (listed with their thumbprints), the one valid
// longest, and the certificates that cannot sign code left out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pki/store/store_signing_key.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "util/text.h"

namespace tessary {
namespace {

using test::ShellQuote;

struct Fixture {
    std::string Name;
    std::string Thumbprint;
};

class StoreSelection : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new test::TempDir();
        const std::string trust = test::BinaryDir() + "/trust-fixtures";
        test::RunOk(ShellQuote(test::SourceDir() + "/tests/tools/make_trust_fixtures.sh") + " " +
                    ShellQuote(trust));
        const auto make = [](const std::string& name, const std::string& cn, double days) {
            test::RunOk(test::Python() + " " +
                        ShellQuote(test::SourceDir() + "/tests/tools/make_codesign_pfx.py") + " " +
                        ShellQuote(*Dir / name) + " pw --valid-days " + std::to_string(days) +
                        " --cn " + ShellQuote(cn));
            return *Dir / name + ".crt";
        };
        Files = {make("alpha", "Alpha Signer", 100), make("beta", "Beta Signer", 900),
                 make("gamma", "Gamma Signer", 400), make("old", "Alpha Old", -0.5),
                 trust + "/noeku.crt"};
    }
    static void TearDownTestSuite() { delete Dir; }

    std::vector<TKvStoreCandidate> Candidates() const {
        std::vector<TKvStoreCandidate> candidates;
        for (const std::string& file : Files) {
            TKvCertificateList read;
            EXPECT_EQ(LoadCertificateFile(file, read), "") << file;
            candidates.push_back({std::move(read.front()), {}});
        }
        return candidates;
    }
    static std::string Thumbprint(const TKvStoreCandidate& candidate) {
        std::string hex = BytesToHexText(candidate.Certificate->GetHashSHA1());
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }

    static inline test::TempDir* Dir = nullptr;
    static inline std::vector<std::string> Files;
};

TEST_F(StoreSelection, ChoosesOrSaysWhy) {
    const std::vector<TKvStoreCandidate> candidates = Candidates();
    const std::string beta = Thumbprint(candidates[1]);
    std::string spaced;
    for (size_t i = 0; i < beta.size(); i += 2)
        spaced += beta.substr(i, 2) + (i + 2 < beta.size() ? " " : "");
    const struct {
        std::string Thumbprint, Subject;
        bool Automatic;
        int Chosen;                       // -1: refused
        std::vector<std::string> Listed;  // what the refusal names
    } cases[] = {
        {beta, "", false, 1, {}},
        {spaced, "", false, 1, {}},
        {"", "gamma", false, 2, {}},
        {"", "O=Tessary Tests", true, 1, {}},  // valid longest among the usable ones
        {"", "", true, 1, {}},
        // The expired one and the one without code signing are never chosen.
        {"", "alpha", false, 0, {}},
        {"", "signer", false, -1, {"3 certificates", "CN=Alpha Signer", beta, "/a"}},
        {"", "Alpha Old", false, -1, {"can sign code", "(expired)"}},
        {"", "Server Only", true, -1, {"not for code signing"}},
        {"", "nobody", false, -1, {"no certificate with a private key", beta, "CN=Gamma Signer"}},
        {"0000000000000000000000000000000000000000", "", true, -1, {"matches"}},
        {"12:34", "", false, -1, {"no SHA-1 thumbprint"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Thumbprint + "|" + c.Subject);
        TKvStoreKeyRequest request;
        request.Thumbprint = c.Thumbprint;
        request.Subject = c.Subject;
        request.Automatic = c.Automatic;
        try {
            const size_t chosen = ChooseStoreCertificate(candidates, request, platform::NowUtc());
            EXPECT_EQ(static_cast<int>(chosen), c.Chosen);
        } catch (const EQoStoreKeyError& e) {
            EXPECT_EQ(c.Chosen, -1) << e.what();
            for (const std::string& part : c.Listed)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

TEST_F(StoreSelection, AnEmptyStoreSaysSo) {
    TKvStoreKeyRequest request;
    request.Automatic = true;
    request.Location = {"Personal", true};
    try {
        ChooseStoreCertificate({}, request, platform::NowUtc());
        ADD_FAILURE() << "an empty store chose a certificate";
    } catch (const EQoStoreKeyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "no certificate with a private key in the machine's \"Personal\" store matches; "
                  "the store holds none with a private key");
    }
}

}  // namespace
}  // namespace tessary
