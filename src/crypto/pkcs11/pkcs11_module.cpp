#include "crypto/pkcs11/pkcs11_module.h"

#include <algorithm>

#include "platform/platform.h"

namespace tessary {

using namespace pkcs11;

namespace {

// No module has this many slots or mechanisms; a count beyond it is a broken answer, not a
// reason to allocate.
constexpr CK_ULONG kMaxListCount = 4096;
// Room for the mechanism lists of the modules we know (SoftHSM2 has fewer than a hundred).
constexpr CK_ULONG kMechanismListRoom = 256;

// The size-query protocol of the list functions: ask for the count, then fetch; a list that
// grew in between is asked again.
// firstRoom, when not 0, is offered at once, without asking for the count: one call for the
// common case; a module that needs more room says so and is asked as above.
template <class T, class Call>
std::vector<T> FetchList(const char* function, Call&& call, CK_ULONG firstRoom = 0) {
    if (firstRoom != 0) {
        std::vector<T> list(firstRoom);
        CK_ULONG count = firstRoom;
        const CK_RV result = call(list.data(), &count);
        if (result != CKR_BUFFER_TOO_SMALL) {
            CheckPkcs11(result, function);
            list.resize(std::min<CK_ULONG>(count, list.size()));
            return list;
        }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        CK_ULONG count = 0;
        CheckPkcs11(call(nullptr, &count), function);
        if (count > kMaxListCount)
            throw EQoPkcs11Error(pkfOperation, std::string(function) + " reported " +
                                                   std::to_string(count) +
                                                   " entries, more than a module can have");
        std::vector<T> list(count);
        if (count == 0) return list;
        const CK_RV result = call(list.data(), &count);
        if (result == CKR_BUFFER_TOO_SMALL) continue;
        CheckPkcs11(result, function);
        list.resize(std::min<CK_ULONG>(count, list.size()));
        return list;
    }
    throw EQoPkcs11Error(pkfOperation, std::string(function) + " keeps changing its answer");
}

}  // namespace

// Works from the end of the field, since these fields carry no terminator to rely on. Blanks
// inside the text stay: the five bytes "A B", blank, NUL give "A B", and a field of nothing but
// padding gives an empty string.
std::string Pkcs11Text(const unsigned char* field, size_t size) {
    while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == 0)) --size;
    return std::string(reinterpret_cast<const char*>(field), size);
}

namespace {

// Every entry must point somewhere; the ones the tool calls are checked before it relies on
// them, so that a module with holes in its list is refused instead of crashing the run.
void CheckFunctionList(const CK_FUNCTION_LIST& functions, const std::string& path) {
    const struct {
        bool Present;
        const char* Name;
    } required[] = {
        {functions.C_Finalize != nullptr, "C_Finalize"},
        {functions.C_GetInfo != nullptr, "C_GetInfo"},
        {functions.C_GetSlotList != nullptr, "C_GetSlotList"},
        {functions.C_GetSlotInfo != nullptr, "C_GetSlotInfo"},
        {functions.C_GetTokenInfo != nullptr, "C_GetTokenInfo"},
        {functions.C_GetMechanismList != nullptr, "C_GetMechanismList"},
        {functions.C_GetMechanismInfo != nullptr, "C_GetMechanismInfo"},
        {functions.C_OpenSession != nullptr, "C_OpenSession"},
        {functions.C_CloseSession != nullptr, "C_CloseSession"},
        {functions.C_Login != nullptr, "C_Login"},
        {functions.C_Logout != nullptr, "C_Logout"},
        {functions.C_GetAttributeValue != nullptr, "C_GetAttributeValue"},
        {functions.C_FindObjectsInit != nullptr, "C_FindObjectsInit"},
        {functions.C_FindObjects != nullptr, "C_FindObjects"},
        {functions.C_FindObjectsFinal != nullptr, "C_FindObjectsFinal"},
        {functions.C_SignInit != nullptr, "C_SignInit"},
        {functions.C_Sign != nullptr, "C_Sign"},
    };
    for (const auto& function : required)
        if (!function.Present)
            throw EQoPkcs11Error(pkfModule, "\"" + path +
                                                "\" is not a usable PKCS#11 module: its "
                                                "function list has no " +
                                                function.Name);
    if (functions.version.major != 2)
        throw EQoPkcs11Error(pkfModule, "\"" + path + "\" offers PKCS#11 version " +
                                            std::to_string(functions.version.major) + "." +
                                            std::to_string(functions.version.minor) +
                                            "; the tool speaks version 2");
}

}  // namespace

TQoPkcs11Module::TQoPkcs11Module(std::string path,
                                 std::unique_ptr<platform::TQoDynamicLibrary> library)
    : FPath(std::move(path)), FLibrary(std::move(library)) {}

std::shared_ptr<TQoPkcs11Module> TQoPkcs11Module::Load(const std::string& path) {
    std::unique_ptr<platform::TQoDynamicLibrary> library;
    try {
        library = std::make_unique<platform::TQoDynamicLibrary>(path);
    } catch (const platform::EPlatformError& e) {
        throw EQoPkcs11Error(pkfModule,
                             "cannot load the PKCS#11 module \"" + path + "\": " + e.what());
    }
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(library->Function("C_GetFunctionList"));
    if (getFunctionList == nullptr)
        throw EQoPkcs11Error(pkfModule, "\"" + path +
                                            "\" is not a PKCS#11 module: it has no "
                                            "C_GetFunctionList");
    std::shared_ptr<TQoPkcs11Module> module(new TQoPkcs11Module(path, std::move(library)));
    CK_FUNCTION_LIST* functions = nullptr;
    const CK_RV listed = getFunctionList(&functions);
    if (listed != CKR_OK || functions == nullptr || functions->C_Initialize == nullptr)
        throw EQoPkcs11Error(
            pkfModule,
            "\"" + path + "\" gave no PKCS#11 function list: " + Pkcs11ResultText(listed), listed);
    CheckFunctionList(*functions, path);
    module->FFunctions = functions;

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV started = functions->C_Initialize(&args);
    // The run uses the module from one thread, so a module that cannot lock may go without.
    if (started == CKR_CANT_LOCK) started = functions->C_Initialize(nullptr);
    if (started == CKR_CRYPTOKI_ALREADY_INITIALIZED) return module;
    if (started != CKR_OK)
        throw EQoPkcs11Error(
            pkfModule,
            "the PKCS#11 module \"" + path + "\" failed to start: " + Pkcs11ResultText(started),
            started);
    module->FInitialized = true;
    return module;
}

// The body runs before the members are destroyed, so FLibrary is still loaded while C_Finalize
// executes. Sessions hold a shared pointer to the module, which puts their closing calls ahead of
// this one.
TQoPkcs11Module::~TQoPkcs11Module() {
    if (FInitialized) FFunctions->C_Finalize(nullptr);
}

CK_INFO TQoPkcs11Module::Info() const {
    CK_INFO info{};
    CheckPkcs11(FFunctions->C_GetInfo(&info), "C_GetInfo");
    return info;
}

// The lambda runs twice per round of FetchList, first with a null list for the count and then with
// the buffer; tokenPresent must be the same in both for the count to fit.
std::vector<CK_SLOT_ID> TQoPkcs11Module::Slots(bool tokenPresent) const {
    return FetchList<CK_SLOT_ID>("C_GetSlotList", [&](CK_SLOT_ID* list, CK_ULONG* count) {
        return FFunctions->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, list, count);
    });
}

CK_SLOT_INFO TQoPkcs11Module::SlotInfo(CK_SLOT_ID slot) const {
    CK_SLOT_INFO info{};
    CheckPkcs11(FFunctions->C_GetSlotInfo(slot, &info), "C_GetSlotInfo");
    return info;
}

CK_TOKEN_INFO TQoPkcs11Module::TokenInfo(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info{};
    CheckPkcs11(FFunctions->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
    return info;
}

std::optional<std::vector<CK_MECHANISM_TYPE>> TQoPkcs11Module::SigningMechanisms(
    CK_SLOT_ID slot, const std::vector<CK_MECHANISM_TYPE>& wanted) const {
    std::vector<CK_MECHANISM_TYPE> all;
    try {
        all = FetchList<CK_MECHANISM_TYPE>(
            "C_GetMechanismList",
            [&](CK_MECHANISM_TYPE* list, CK_ULONG* count) {
                return FFunctions->C_GetMechanismList(slot, list, count);
            },
            kMechanismListRoom);
    } catch (const EQoPkcs11Error&) {
        return std::nullopt;  // the module keeps its list to itself: C_SignInit will tell
    }
    std::vector<CK_MECHANISM_TYPE> signing;
    for (CK_MECHANISM_TYPE mechanism : all) {
        if (std::find(wanted.begin(), wanted.end(), mechanism) == wanted.end()) continue;
        CK_MECHANISM_INFO info{};
        const CK_RV result = FFunctions->C_GetMechanismInfo(slot, mechanism, &info);
        // A module that lists a mechanism but will not describe it is taken at its word.
        if (result != CKR_OK || (info.flags & CKF_SIGN) != 0) signing.push_back(mechanism);
    }
    return signing;
}

}  // namespace tessary
