// "store [--store NAME] [--machine]": the code-signing certificates of a Windows
// certificate store that have a private key (subject, thumbprint, validity, the key's
// provider), the ones /sha1, /n and /a choose among. Elsewhere a line says it is Windows-only.
#include <string>
#include <vector>

#include "cli/examine/examine_command.h"
#include "pki/store/store_signing_key.h"
#include "pki/x509/x509_certificate.h"
#include "platform/cert_store.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary::inspect {

namespace {

int InspectStore(const std::vector<std::string>& args) {
    platform::TKvStoreLocation location;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" && i + 1 < args.size())
            location.Name = args[++i];
        else if (args[i] == "--machine")
            location.Machine = true;
        else
            return FailUsage("store [--store NAME] [--machine]", args);
    }
    if (const std::string missing = platform::CertificateStoresMissing(); !missing.empty())
        return Fail(missing);
    std::vector<platform::TKvStoreCertificate> entries;
    try {
        entries = platform::StoreCertificatesWithKeys(location);
    } catch (const platform::EPlatformError& e) {
        return Fail(e.what());
    }
    PrintField("store", std::string(location.Machine ? "machine" : "user") + " " + location.Name);
    const double now = platform::NowUtc();
    for (const platform::TKvStoreCertificate& entry : entries) {
        TQoX509Certificate certificate;
        try {
            certificate.LoadFromBuffer(entry.Certificate);
        } catch (const std::exception&) {
            continue;  // not a certificate this tool can sign with
        }
        const std::string unusable = StoreUnusableReason(certificate, now);
        if (unusable == "not for code signing") continue;
        OpenGroup("certificates");
        PrintField("subject", StoreSubjectText(certificate));
        PrintField("thumbprint", BytesToHexText(certificate.GetHashSHA1()));
        PrintField("valid-from", IsoTime(certificate.ValidFrom()));
        PrintField("valid-to", IsoTime(certificate.ValidTo()));
        PrintField("state", unusable.empty() ? "valid" : unusable);
        PrintField("key", KeyText(certificate));
        PrintField("provider", entry.Provider.empty() ? "(not named)" : entry.Provider);
        PrintField("provider-kind", entry.Cng ? "key storage provider" : "CSP");
        PrintField("container", entry.Container);
        CloseGroup();
    }
    return 0;
}

}  // namespace

TESSARY_INSPECT_COMMAND("store", "store [--store NAME] [--machine]", InspectStore,
                        "The code-signing certificates of a Windows certificate store that "
                        "have a private key:\nsubject, thumbprint, validity, key and its "
                        "provider. --store names the store (My by\ndefault), --machine "
                        "takes the machine's store instead of the user's.");

}  // namespace tessary::inspect
