#include "crypto/pkcs11/pkcs11_token.h"

#include "util/text.h"

namespace tessary {

using namespace pkcs11;

namespace {

std::string VersionText(const CK_VERSION& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

bool Holds(const std::optional<std::string>& wanted, const std::string& actual) {
    return !wanted || *wanted == actual;
}

ByteArray StripLeadingZeros(ByteArray value) {
    size_t zeros = 0;
    while (zeros < value.size() && value[zeros] == 0) ++zeros;
    value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(zeros));
    return value;
}

int BitLength(const ByteArray& value) {
    if (value.empty()) return 0;
    int bits = static_cast<int>(value.size()) * 8;
    for (uint8_t top = value[0]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) --bits;
    return bits;
}

}  // namespace

std::string Pkcs11PrintableText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string TKvPkcs11TokenEntry::Label() const { return Pkcs11Text(TokenInfo.label); }
std::string TKvPkcs11TokenEntry::Serial() const { return Pkcs11Text(TokenInfo.serialNumber); }
bool TKvPkcs11TokenEntry::Initialized() const {
    return TokenPresent && (TokenInfo.flags & CKF_TOKEN_INITIALIZED) != 0;
}

std::string TKvPkcs11TokenEntry::Describe() const {
    if (!TokenPresent) return "slot " + std::to_string(Slot) + " (no token)";
    std::string text = "\"" + Pkcs11PrintableText(Label()) + "\"";
    const std::string serial = Serial();
    if (!serial.empty()) text += " (serial " + Pkcs11PrintableText(serial) + ")";
    return text;
}

TKvPkcs11Uri TKvPkcs11TokenEntry::Uri() const {
    TKvPkcs11Uri uri;
    uri.Token = Label();
    uri.Manufacturer = Pkcs11Text(TokenInfo.manufacturerID);
    uri.Model = Pkcs11Text(TokenInfo.model);
    uri.Serial = Serial();
    return uri;
}

std::vector<TKvPkcs11TokenEntry> ListPkcs11Slots(const TQoPkcs11Module& module) {
    std::vector<TKvPkcs11TokenEntry> entries;
    for (CK_SLOT_ID slot : module.Slots(false)) {
        TKvPkcs11TokenEntry entry;
        entry.Slot = slot;
        entry.SlotInfo = module.SlotInfo(slot);
        if (entry.SlotInfo.flags & CKF_TOKEN_PRESENT) {
            // A token pulled out between the two questions counts as absent.
            try {
                entry.TokenInfo = module.TokenInfo(slot);
                entry.TokenPresent = true;
            } catch (const EQoPkcs11Error&) {
            }
        }
        entries.push_back(entry);
    }
    return entries;
}

bool Pkcs11TokenMatches(const TKvPkcs11Uri& uri, const CK_INFO& library,
                        const TKvPkcs11TokenEntry& entry) {
    if (!entry.TokenPresent) return false;
    const CK_TOKEN_INFO& token = entry.TokenInfo;
    const CK_SLOT_INFO& slot = entry.SlotInfo;
    return Holds(uri.LibraryManufacturer, Pkcs11Text(library.manufacturerID)) &&
           Holds(uri.LibraryDescription, Pkcs11Text(library.libraryDescription)) &&
           Holds(uri.LibraryVersion, VersionText(library.libraryVersion)) &&
           Holds(uri.SlotDescription, Pkcs11Text(slot.slotDescription)) &&
           Holds(uri.SlotManufacturer, Pkcs11Text(slot.manufacturerID)) &&
           (!uri.SlotId || *uri.SlotId == entry.Slot) && Holds(uri.Token, entry.Label()) &&
           Holds(uri.Manufacturer, Pkcs11Text(token.manufacturerID)) &&
           Holds(uri.Model, Pkcs11Text(token.model)) && Holds(uri.Serial, entry.Serial());
}

std::string Pkcs11TokenFlagsText(CK_FLAGS flags) {
    static const struct {
        CK_FLAGS Flag;
        const char* Words;
    } kFlags[] = {
        {CKF_TOKEN_INITIALIZED, "initialized"},
        {CKF_LOGIN_REQUIRED, "login required"},
        {CKF_USER_PIN_INITIALIZED, "PIN set"},
        {CKF_PROTECTED_AUTHENTICATION_PATH, "PIN pad"},
        {CKF_WRITE_PROTECTED, "write-protected"},
        {CKF_USER_PIN_COUNT_LOW, "PIN count low"},
        {CKF_USER_PIN_FINAL_TRY, "PIN final try"},
        {CKF_USER_PIN_LOCKED, "PIN locked"},
        {CKF_USER_PIN_TO_BE_CHANGED, "PIN to be changed"},
    };
    std::string text;
    for (const auto& f : kFlags)
        if (flags & f.Flag) text += (text.empty() ? "" : ", ") + std::string(f.Words);
    return text.empty() ? "none" : text;
}

std::string TKvPkcs11ObjectEntry::Describe() const {
    std::string text = "\"" + Pkcs11PrintableText(Label) + "\"";
    if (!Id.empty()) text += " (id " + BytesToHexText(Id) + ")";
    return text;
}

TKvPkcs11Uri TKvPkcs11ObjectEntry::Uri(const TKvPkcs11TokenEntry& token) const {
    TKvPkcs11Uri uri = token.Uri();
    if (!Label.empty()) uri.Object = Label;
    if (!Id.empty()) uri.Id = Id;
    switch (Class) {
        case CKO_PRIVATE_KEY:
            uri.Type = "private";
            break;
        case CKO_PUBLIC_KEY:
            uri.Type = "public";
            break;
        case CKO_CERTIFICATE:
            uri.Type = "cert";
            break;
        default:
            break;
    }
    return uri;
}

std::vector<TKvPkcs11ObjectEntry> ListPkcs11Objects(const TQoPkcs11Session& session,
                                                    CK_OBJECT_CLASS objectClass,
                                                    const TKvPkcs11Uri* uri) {
    std::vector<CK_ATTRIBUTE> match{Pkcs11Match(CKA_CLASS, objectClass)};
    if (uri && uri->Object) match.push_back(Pkcs11Match(CKA_LABEL, *uri->Object));
    if (uri && uri->Id) match.push_back(Pkcs11Match(CKA_ID, *uri->Id));
    std::vector<TKvPkcs11ObjectEntry> objects;
    for (CK_OBJECT_HANDLE handle : session.FindObjects(match)) {
        TKvPkcs11ObjectEntry entry;
        entry.Handle = handle;
        entry.Class = objectClass;
        const bool key = objectClass == CKO_PRIVATE_KEY || objectClass == CKO_PUBLIC_KEY;
        std::vector<CK_ATTRIBUTE_TYPE> wanted{CKA_LABEL, CKA_ID};
        if (objectClass == CKO_CERTIFICATE) wanted.push_back(CKA_VALUE);
        if (key) wanted.insert(wanted.end(), {CKA_KEY_TYPE, CKA_MODULUS});
        const std::vector<TKvPkcs11Attribute> values = session.Attributes(handle, wanted);
        entry.Label.assign(values[0].Value.begin(), values[0].Value.end());
        entry.Id = values[1].Value;
        // Some modules match templates loosely; the URI is held to exactly.
        if (uri &&
            ((uri->Object && *uri->Object != entry.Label) || (uri->Id && *uri->Id != entry.Id)))
            continue;
        if (objectClass == CKO_CERTIFICATE) entry.Value = values[2].Value;
        if (key) {
            entry.KeyType = Pkcs11ULong(values[2]).value_or(CKK_RSA);
            if (entry.KeyType == CKK_RSA) {
                entry.Modulus = StripLeadingZeros(values[3].Value);
                entry.Bits = BitLength(entry.Modulus);
                if (entry.Bits == 0)
                    entry.Bits = static_cast<int>(
                        session.ULongAttribute(handle, CKA_MODULUS_BITS).value_or(0));
            }
        }
        objects.push_back(std::move(entry));
    }
    return objects;
}

}  // namespace tessary
