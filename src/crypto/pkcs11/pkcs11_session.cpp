#include "crypto/pkcs11/pkcs11_session.h"

#include <cstring>

namespace tessary {

using namespace pkcs11;

namespace {

// Attribute values the tool reads are labels, identifiers, moduli and certificates; a module
// reporting more than this is answering wrongly, and nothing that large is allocated.
constexpr CK_ULONG kMaxAttributeSize = 1 << 20;

// The room first offered for each value: enough for labels, identifiers, moduli, mechanism
// lists and common certificates, so that one call answers; a larger value is asked for again.
constexpr CK_ULONG kFirstAttributeRoom = 4096;

}  // namespace

TQoPkcs11Session::TQoPkcs11Session(std::shared_ptr<TQoPkcs11Module> module, CK_SLOT_ID slot)
    : FModule(std::move(module)), FSlot(slot) {
    CheckPkcs11(
        FModule->Functions().C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &FHandle),
        "C_OpenSession");
}

TQoPkcs11Session::~TQoPkcs11Session() {
    const CK_FUNCTION_LIST& f = FModule->Functions();
    if (FLoggedIn) f.C_Logout(FHandle);
    f.C_CloseSession(FHandle);
}

CK_RV TQoPkcs11Session::Login(CK_USER_TYPE user, const SecureString* pin) {
    std::lock_guard lock(FOperation);
    if (user == CKU_USER) {
        if (FLoginTried) throw EQoPkcs11Error(pkfPin, "the PIN was already tried once in this run");
        FLoginTried = true;
    }
    CK_UTF8CHAR* text =
        pin ? reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin->data())) : nullptr;
    const CK_ULONG length = pin ? static_cast<CK_ULONG>(pin->size()) : 0;
    CK_RV result = FModule->Functions().C_Login(FHandle, user, text, length);
    if (result == CKR_USER_ALREADY_LOGGED_IN) result = CKR_OK;
    if (result == CKR_OK && user == CKU_USER) FLoggedIn = true;
    return result;
}

std::vector<CK_OBJECT_HANDLE> TQoPkcs11Session::FindObjects(const std::vector<CK_ATTRIBUTE>& match,
                                                            size_t maxCount) const {
    std::lock_guard lock(FOperation);
    const CK_FUNCTION_LIST& f = FModule->Functions();
    std::vector<CK_ATTRIBUTE> copy = match;
    CheckPkcs11(f.C_FindObjectsInit(FHandle, copy.empty() ? nullptr : copy.data(),
                                    static_cast<CK_ULONG>(copy.size())),
                "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> found;
    CK_RV result = CKR_OK;
    while (found.size() < maxCount) {
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG count = 0;
        result = f.C_FindObjects(FHandle, batch, 64, &count);
        if (result != CKR_OK || count == 0) break;
        found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 64));
    }
    f.C_FindObjectsFinal(FHandle);
    CheckPkcs11(result, "C_FindObjects");
    if (found.size() > maxCount) found.resize(maxCount);
    return found;
}

TKvPkcs11Attribute TQoPkcs11Session::Attribute(CK_OBJECT_HANDLE object,
                                               CK_ATTRIBUTE_TYPE type) const {
    return Attributes(object, {type}).front();
}

std::vector<TKvPkcs11Attribute> TQoPkcs11Session::Attributes(
    CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types) const {
    std::lock_guard lock(FOperation);
    std::vector<TKvPkcs11Attribute> result(types.size());
    const CK_FUNCTION_LIST& f = FModule->Functions();
    // An object without one of the attributes, or hiding it, makes the whole call fail; some
    // modules then leave the others unanswered, so each is asked on its own.
    const auto missing = [](CK_RV rv) {
        return rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE;
    };
    const auto oneByOne = [&] {
        for (size_t i = 0; i < types.size(); ++i) result[i] = Attribute(object, types[i]);
        return result;
    };
    // First with room for every value: a module that reopens its object store on each call
    // (SoftHSM2 does) pays once. Only a value too large for the room is asked by its length.
    std::vector<ByteArray> room(types.size(), ByteArray(kFirstAttributeRoom));
    std::vector<CK_ATTRIBUTE> query;
    for (size_t i = 0; i < types.size(); ++i)
        query.push_back({types[i], room[i].data(), kFirstAttributeRoom});
    CK_RV rv =
        f.C_GetAttributeValue(FHandle, object, query.data(), static_cast<CK_ULONG>(query.size()));
    if (rv == CKR_OK) {
        for (size_t i = 0; i < types.size(); ++i) {
            const CK_ULONG length = query[i].ulValueLen;
            if (length == CK_UNAVAILABLE_INFORMATION) continue;
            if (length > kFirstAttributeRoom)
                throw EQoPkcs11Error(pkfOperation,
                                     "C_GetAttributeValue wrote past the room it was given");
            room[i].resize(length);
            result[i] = {true, std::move(room[i])};
        }
        return result;
    }
    if (missing(rv)) return types.size() > 1 ? oneByOne() : result;
    if (rv != CKR_BUFFER_TOO_SMALL) CheckPkcs11(rv, "C_GetAttributeValue");
    for (CK_ATTRIBUTE& attribute : query) attribute = {attribute.type, nullptr, 0};
    rv = f.C_GetAttributeValue(FHandle, object, query.data(), static_cast<CK_ULONG>(query.size()));
    if (missing(rv)) return types.size() > 1 ? oneByOne() : result;
    CheckPkcs11(rv, "C_GetAttributeValue");
    std::vector<CK_ATTRIBUTE> fetch;
    std::vector<size_t> fetched;
    for (size_t i = 0; i < types.size(); ++i) {
        const CK_ULONG length = query[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION) continue;
        if (length > kMaxAttributeSize)
            throw EQoPkcs11Error(pkfOperation, "C_GetAttributeValue reported an attribute of " +
                                                   std::to_string(length) + " bytes");
        result[i] = {true, ByteArray(length)};
        if (length == 0) continue;
        fetch.push_back({types[i], result[i].Value.data(), length});
        fetched.push_back(i);
    }
    if (fetch.empty()) return result;
    rv = f.C_GetAttributeValue(FHandle, object, fetch.data(), static_cast<CK_ULONG>(fetch.size()));
    if (missing(rv)) return types.size() > 1 ? oneByOne() : std::vector<TKvPkcs11Attribute>(1);
    CheckPkcs11(rv, "C_GetAttributeValue");
    for (size_t j = 0; j < fetch.size(); ++j) {
        TKvPkcs11Attribute& attribute = result[fetched[j]];
        // The second answer may only be shorter than the first.
        if (fetch[j].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
            fetch[j].ulValueLen > attribute.Value.size())
            throw EQoPkcs11Error(pkfOperation,
                                 "C_GetAttributeValue wrote past the room it asked for");
        attribute.Value.resize(fetch[j].ulValueLen);
    }
    return result;
}

std::optional<CK_ULONG> Pkcs11ULong(const TKvPkcs11Attribute& attribute) {
    if (!attribute.Present || attribute.Value.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG value = 0;
    std::memcpy(&value, attribute.Value.data(), sizeof value);
    return value;
}

bool Pkcs11Bool(const TKvPkcs11Attribute& attribute, bool fallback) {
    if (!attribute.Present || attribute.Value.size() != 1) return fallback;
    return attribute.Value[0] != CK_FALSE;
}

std::optional<CK_ULONG> TQoPkcs11Session::ULongAttribute(CK_OBJECT_HANDLE object,
                                                         CK_ATTRIBUTE_TYPE type) const {
    return Pkcs11ULong(Attribute(object, type));
}

ByteArray TQoPkcs11Session::Sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, ByteView data,
                                 size_t signatureSize, const std::function<void()>& contextLogin) {
    std::lock_guard lock(FOperation);
    const CK_FUNCTION_LIST& f = FModule->Functions();
    CK_MECHANISM how{mechanism, nullptr, 0};
    CheckPkcs11(f.C_SignInit(FHandle, &how, key), "C_SignInit");
    if (contextLogin) contextLogin();
    ByteArray input(data.begin(), data.end());
    ByteArray signature(signatureSize);
    // One call with room for the whole signature; the size query is left out because some
    // modules end the operation on it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        const CK_RV result = f.C_Sign(FHandle, input.data(), static_cast<CK_ULONG>(input.size()),
                                      signature.data(), &length);
        if (result == CKR_BUFFER_TOO_SMALL && attempt == 0 && length > signature.size() &&
            length <= kMaxAttributeSize) {
            signature.resize(length);
            continue;
        }
        CheckPkcs11(result, "C_Sign");
        if (length > signature.size())
            throw EQoPkcs11Error(pkfOperation, "C_Sign wrote past the room it was given");
        signature.resize(length);
        return signature;
    }
    throw EQoPkcs11Error(pkfOperation, "C_Sign asked for room twice");
}

}  // namespace tessary
