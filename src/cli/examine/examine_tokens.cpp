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

void PrintObjects(const TQoPkcs11Session& session, const TKvPkcs11TokenEntry& token) {
    for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
        for (const TKvPkcs11ObjectEntry& object : ListPkcs11Objects(session, objectClass)) {
            std::string text;
            if (objectClass == CKO_CERTIFICATE) {
                text = "certificate " + object.Describe();
                TQoX509Certificate certificate;
                try {
                    certificate.LoadFromBuffer(object.Value);
                    text += ", subject " + NameText(certificate.SubjectRDN()) + ", expires " +
                            IsoTime(certificate.ValidTo());
                } catch (const std::exception&) {
                    text += ", not a readable X.509 certificate";
                }
            } else {
                text =
                    std::string(objectClass == CKO_PRIVATE_KEY ? "private key " : "public key ") +
                    object.Describe() + ", " + KeyText(object);
            }
            OpenGroup("objects");
            PrintField("object", Pkcs11PrintableText(text));
            PrintField("uri", SigningUri(object, token));
            CloseGroup();
        }
    }
}

void PrintToken(const std::shared_ptr<TQoPkcs11Module>& module, const TKvPkcs11TokenEntry& token,
                const std::optional<SecureString>& pin) {
    PrintField("slot", std::to_string(token.Slot) + " " +
                           Pkcs11PrintableText(Pkcs11Text(token.SlotInfo.slotDescription)));
    if (!token.TokenPresent) {
        PrintField("token", "none");
        return;
    }
    if (!token.Initialized()) {
        PrintField("token", "not initialized");
        return;
    }
    PrintField("token", token.Describe());
    PrintField("manufacturer", Pkcs11PrintableText(Pkcs11Text(token.TokenInfo.manufacturerID)));
    PrintField("model", Pkcs11PrintableText(Pkcs11Text(token.TokenInfo.model)));
    PrintField("flags", Pkcs11TokenFlagsText(token.TokenInfo.flags));
    PrintField("token-uri", FormatPkcs11Uri(token.Uri()));
    TQoPkcs11Session session(module, token.Slot);
    if (pin && (token.TokenInfo.flags & CKF_LOGIN_REQUIRED)) {
        const CK_RV result = session.Login(CKU_USER, &*pin);
        PrintField("login", result == CKR_OK ? "ok" : "refused: " + Pkcs11ResultText(result));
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
            return Fail("usage: tokens [--module M] [--pin PIN]");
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

TESSARY_INSPECT_JSON_COMMAND("tokens", "tokens [--module M] [--pin PIN] [--json]", InspectTokens);

}  // namespace tessary::inspect
