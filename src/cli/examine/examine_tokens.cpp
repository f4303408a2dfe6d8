// "tokens [--module M] [--pin PIN]": the PKCS#11 module's description, each slot and token
// (label, serial, flags) and the key and certificate objects on it, each with the pkcs11: URI
// that /k takes to sign with that key. Without a PIN only public objects are shown; with one,
// each token that asks for a login is logged in once (a refused PIN is not tried again).
#include <optional>
#include <string>
#include <vector>

#include "cli/examine/examine_command.h"
#include "crypto/pkcs11/pkcs11_token.h"
#include "pki/token/token_signing_key.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary::inspect {

namespace {

using namespace pkcs11;

std::string VersionText(const CK_VERSION& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string KeyText(const TKvPkcs11ObjectEntry& key) {
    if (key.KeyType == CKK_RSA) return "RSA " + std::to_string(key.Bits);
    if (key.KeyType == CKK_EC) return "EC";
    return "key type " + std::to_string(key.KeyType);
}

// The URI /k takes for the object: a private key's own, and for its public half or its
// certificate the label and id without a type, which name the private key beside them.
std::string SigningUri(const TKvPkcs11ObjectEntry& object, const TKvPkcs11TokenEntry& token) {
    TKvPkcs11Uri uri = object.Uri(token);
    if (object.Class != CKO_PRIVATE_KEY) uri.Type.reset();
    return FormatPkcs11Uri(uri);
}

const char* ClassName(CK_OBJECT_CLASS objectClass) {
    return objectClass == CKO_PRIVATE_KEY  ? "private key"
           : objectClass == CKO_PUBLIC_KEY ? "public key"
                                           : "certificate";
}

// One object: in the text one "object:" line, in JSON its parts as members.
void PrintObject(const TKvPkcs11ObjectEntry& object, const TKvPkcs11TokenEntry& token) {
    std::optional<TQoX509Certificate> certificate;
    if (object.Class == CKO_CERTIFICATE) {
        certificate.emplace();
        try {
            certificate->LoadFromBuffer(object.Value);
        } catch (const std::exception&) {
            certificate.reset();
        }
    }
    OpenGroup("objects");
    if (JsonOutput()) {
        PrintField("class", ClassName(object.Class));
        PrintField("label", Pkcs11PrintableText(object.Label));
        PrintField("id", BytesToHexText(object.Id));
        if (object.Class == CKO_CERTIFICATE) {
            PrintFlag("readable", certificate.has_value());
            if (certificate) {
                PrintField("subject", NameText(certificate->SubjectRDN()));
                PrintField("expires", IsoTime(certificate->ValidTo()));
            }
        } else {
            PrintField("key-type", object.KeyType == CKK_RSA  ? "RSA"
                                   : object.KeyType == CKK_EC ? "EC"
                                                              : std::to_string(object.KeyType));
            if (object.KeyType == CKK_RSA) PrintNumber("bits", object.Bits);
        }
    } else {
        std::string text = std::string(ClassName(object.Class)) + " " + object.Describe();
        if (object.Class != CKO_CERTIFICATE)
            text += ", " + KeyText(object);
        else if (certificate)
            text += ", subject " + NameText(certificate->SubjectRDN()) + ", expires " +
                    IsoTime(certificate->ValidTo());
        else
            text += ", not a readable X.509 certificate";
        PrintField("object", Pkcs11PrintableText(text));
    }
    PrintField("uri", SigningUri(object, token));
    CloseGroup();
}

void PrintObjects(const TQoPkcs11Session& session, const TKvPkcs11TokenEntry& token) {
    for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE})
        for (const TKvPkcs11ObjectEntry& object : ListPkcs11Objects(session, objectClass))
            PrintObject(object, token);
}

void PrintToken(const std::shared_ptr<TQoPkcs11Module>& module, const TKvPkcs11TokenEntry& token,
                const std::optional<SecureString>& pin) {
    const std::string description = Pkcs11PrintableText(Pkcs11Text(token.SlotInfo.slotDescription));
    if (JsonOutput()) {
        PrintNumber("slot", static_cast<long long>(token.Slot));
        PrintField("slot-description", description);
        PrintField("token-state", !token.TokenPresent    ? "none"
                                  : !token.Initialized() ? "not initialized"
                                                         : "ready");
    } else {
        PrintField("slot", std::to_string(token.Slot) + " " + description);
    }
    if (!token.TokenPresent || !token.Initialized()) {
        if (!JsonOutput()) PrintField("token", token.TokenPresent ? "not initialized" : "none");
        return;
    }
    if (JsonOutput()) {
        PrintField("label", Pkcs11PrintableText(token.Label()));
        PrintField("serial", Pkcs11PrintableText(token.Serial()));
    } else {
        PrintField("token", token.Describe());
    }
    PrintField("manufacturer", Pkcs11PrintableText(Pkcs11Text(token.TokenInfo.manufacturerID)));
    PrintField("model", Pkcs11PrintableText(Pkcs11Text(token.TokenInfo.model)));
    PrintField("flags", Pkcs11TokenFlagsText(token.TokenInfo.flags));
    PrintField("token-uri", FormatPkcs11Uri(token.Uri()));
    TQoPkcs11Session session(module, token.Slot);
    if (pin && (token.TokenInfo.flags & CKF_LOGIN_REQUIRED)) {
        const CK_RV result = session.Login(CKU_USER, &*pin);
        PrintVerdict("login", {result == CKR_OK, Pkcs11ResultText(result), std::nullopt, {}},
                     "refused");
    }
    PrintObjects(session, token);
}

int InspectTokens(const std::vector<std::string>& args) {
    std::string modulePath;
    std::optional<SecureString> pin;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--module" && i + 1 < args.size())
            modulePath = args[++i];
        else if (args[i] == "--pin" && i + 1 < args.size())
            pin = SecureString(args[++i]);
        else
            return FailUsage("tokens [--module M] [--pin PIN]", args);
    }
    if (modulePath.empty())
        modulePath = std::string(
            platform::EnvironmentVariable(kPkcs11ModuleVariable).value_or(SecureString()));
    if (modulePath.empty())
        return Fail(std::string("no PKCS#11 module: give it with --module or in ") +
                    kPkcs11ModuleVariable);
    try {
        const std::shared_ptr<TQoPkcs11Module> module = TQoPkcs11Module::Load(modulePath);
        const CK_INFO info = module->Info();
        PrintField("module", modulePath);
        PrintField("library", Pkcs11PrintableText(Pkcs11Text(info.libraryDescription)) + " (" +
                                  Pkcs11PrintableText(Pkcs11Text(info.manufacturerID)) + ") " +
                                  VersionText(info.libraryVersion));
        PrintField("cryptoki", VersionText(info.cryptokiVersion));
        for (const TKvPkcs11TokenEntry& token : ListPkcs11Slots(*module)) {
            OpenGroup("slots");
            PrintToken(module, token, pin);
            CloseGroup();
        }
    } catch (const EQoPkcs11Error& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace

TESSARY_INSPECT_COMMAND(
    "tokens", "tokens [--module M] [--pin PIN]", InspectTokens,
    "The PKCS#11 module (library, Cryptoki version), then each slot: its token (label,\n"
    "serial, flags) and the key and certificate objects on it, each with the pkcs11: URI\n"
    "that TessaryCMD /k takes.\n"
    "  --module M  the module (else the one TESSARY_PKCS11_MODULE names)\n"
    "  --pin PIN   log in to each token that asks for it, once (login: ok or refused);\n"
    "              without it only public objects are shown");

}  // namespace tessary::inspect
