// "pfx FILE [PASSWORD]": loads a PFX file as the signing run does and prints the chosen
// certificate's names, serial, validity and key, and whether its private key was found.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/examine/examine_command.h"
#include "pki/keys/ec_key_material.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/text.h"

namespace tessary::inspect {

namespace {

std::string AttributeName(const ByteArray& oid) {
    // Short names as OpenSSL-style tools print them, so the output compares with theirs.
    static const struct {
        const char* Oid;
        const char* Name;
    } names[] = {
        {"2.5.4.6", "C"},
        {"2.5.4.8", "ST"},
        {"2.5.4.7", "L"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.3", "CN"},
        {"2.5.4.4", "SN"},
        {"2.5.4.42", "GN"},
        {"2.5.4.12", "title"},
        {"2.5.4.5", "serialNumber"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"0.9.2342.19200300.100.1.25", "DC"},
    };
    const std::string dotted = OidToText(oid);
    for (const auto& n : names)
        if (dotted == n.Oid) return n.Name;
    return dotted;
}

}  // namespace

// "CN=..., O=..." in the order the certificate holds the attributes.
std::string NameText(const TQoRelativeDistinguishedName& rdn) {
    std::string out;
    for (int i = 0; i < rdn.Count(); ++i) {
        if (i > 0) out += ", ";
        out += AttributeName(rdn.GetOIDs(i)) + "=" + RDNValueText(rdn.GetValues(i), rdn.GetTags(i));
    }
    return out;
}

std::string IsoTime(TDateTime value) { return FormatIsoUtcTime(value); }

std::string KeyText(const TQoX509Certificate& certificate) {
    if (const auto* ec = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial()))
        return std::string("EC ") + ECCurveInfo(ec->Curve())->Name;
    if (certificate.PublicKeyAlgorithm() == certAlgRSAEncryption ||
        certificate.KeyMaterial() != nullptr)
        return "RSA " + std::to_string(certificate.GetPublicKeySize());
    return "unknown";
}

namespace {

int InspectPfx(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2 || args[0][0] == '-')
        return FailUsage("pfx FILE [PASSWORD]", args);
    PrintJsonText("file", args[0]);
    const SecureString password(args.size() > 1 ? std::string_view(args[1]) : std::string_view());
    auto stream = platform::OpenFileStream(args[0], platform::fmOpenRead);
    TQoX509Certificate certificate;
    int result;
    try {
        result = certificate.LoadFromStreamPFX(*stream, password, 0);
    } catch (const EKorvaneError& e) {
        result = e.ErrorCode();
    }
    if (result != 0) return FailCode(result);
    PrintField("subject", NameText(certificate.SubjectRDN()));
    PrintField("issuer", NameText(certificate.IssuerRDN()));
    PrintField("serial", BytesToHexText(certificate.SerialNumber()));
    PrintField("valid-from", IsoTime(certificate.ValidFrom()));
    PrintField("valid-to", IsoTime(certificate.ValidTo()));
    PrintField("key", KeyText(certificate));
    PrintFlag("private-key", certificate.PrivateKeyExists());
    return 0;
}

}  // namespace

TESSARY_INSPECT_COMMAND(
    "pfx", "pfx FILE [PASSWORD]", InspectPfx,
    "Loads the PFX file as signing does and shows the certificate chosen: subject,\n"
    "issuer, serial, validity, key size and whether its private key was found, and\n"
    "the key (RSA <bits>, or EC P-256, P-384 or P-521).");

}  // namespace tessary::inspect
