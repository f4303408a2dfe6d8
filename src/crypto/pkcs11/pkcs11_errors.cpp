/*
 * Turns a PKCS#11 return value into text for people and, when it means failure, into an exception.
 * A constant table pairs known values with a name and a phrase, and one lookup serves both the
 * name and the phrase functions, which fall back to vendor or unknown wording when it finds no
 * row. The text function joins the two, and the check function puts that text after the name of
 * the failed call and throws. No state is kept between calls, so they need no order.
 */
#include "crypto/pkcs11/pkcs11_errors.h"

#include <cstdio>

namespace tessary {

using namespace pkcs11;

namespace {

// Both pointers refer to string literals, which live as long as the program, so a row can be
// handed out by address and nobody frees its text.
struct TKvResultEntry {
    CK_RV Value;
    const char* Name;
    const char* Words;
};

// Each value has one row. The search stops at the first match, so a second row for a value would
// never be reached; otherwise the order has no effect. A new CKR_ constant shows up by name in
// messages only once it has a row here. CKR_VENDOR_DEFINED has none, so that value takes the
// vendor path with an offset of zero.
constexpr TKvResultEntry kResults[] = {
    {CKR_OK, "CKR_OK", "the operation succeeded"},
    {CKR_CANCEL, "CKR_CANCEL", "the operation was cancelled"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY", "the module ran out of memory"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID", "no such slot"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR", "the module met an error it cannot recover from"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED", "the function failed"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD", "the module refused the arguments"},
    {CKR_NO_EVENT, "CKR_NO_EVENT", "no slot event"},
    {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS",
     "the module needs to create threads"},
    {CKR_CANT_LOCK, "CKR_CANT_LOCK", "the module cannot use the requested locking"},
    {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY", "the attribute is read-only"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE", "the attribute is sensitive"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID", "the object has no such attribute"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID", "an attribute value is invalid"},
    {CKR_ACTION_PROHIBITED, "CKR_ACTION_PROHIBITED", "the token's policy prohibits the action"},
    {CKR_DATA_INVALID, "CKR_DATA_INVALID", "the data to sign is invalid for the mechanism"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE", "the data to sign has a length the key cannot take"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR", "the device reported an error"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY", "the device ran out of memory"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED", "the device was removed"},
    {CKR_ENCRYPTED_DATA_INVALID, "CKR_ENCRYPTED_DATA_INVALID", "the encrypted data is invalid"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "CKR_ENCRYPTED_DATA_LEN_RANGE",
     "the encrypted data has a wrong length"},
    {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED", "the function was cancelled"},
    {CKR_FUNCTION_NOT_PARALLEL, "CKR_FUNCTION_NOT_PARALLEL", "no function runs in parallel"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED",
     "the module does not support the function"},
    {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID", "the key handle is invalid"},
    {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE", "the key size is outside what the token supports"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT",
     "the key type does not fit the mechanism"},
    {CKR_KEY_NOT_NEEDED, "CKR_KEY_NOT_NEEDED", "no key is needed"},
    {CKR_KEY_CHANGED, "CKR_KEY_CHANGED", "the key changed"},
    {CKR_KEY_NEEDED, "CKR_KEY_NEEDED", "a key is needed"},
    {CKR_KEY_INDIGESTIBLE, "CKR_KEY_INDIGESTIBLE", "the key cannot be digested"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED",
     "the key is not permitted to sign"},
    {CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_NOT_WRAPPABLE", "the key cannot be wrapped"},
    {CKR_KEY_UNEXTRACTABLE, "CKR_KEY_UNEXTRACTABLE", "the key cannot leave the token"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID", "the token does not offer the mechanism"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID",
     "the mechanism parameters are invalid"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID", "the object handle is invalid"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE", "another operation is active"},
    {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED",
     "the operation was not started"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT", "the PIN is incorrect"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID", "the PIN has characters the token does not accept"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE", "the PIN is too long or too short"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED", "the PIN has expired"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED", "the PIN is locked"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED", "the session was closed"},
    {CKR_SESSION_COUNT, "CKR_SESSION_COUNT", "the token has too many sessions open"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID", "the session handle is invalid"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "CKR_SESSION_PARALLEL_NOT_SUPPORTED",
     "parallel sessions are not supported"},
    {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY", "the session is read-only"},
    {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS", "a session is already open"},
    {CKR_SESSION_READ_ONLY_EXISTS, "CKR_SESSION_READ_ONLY_EXISTS",
     "a read-only session is already open"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "CKR_SESSION_READ_WRITE_SO_EXISTS",
     "a security officer session is open"},
    {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID", "the signature is invalid"},
    {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE", "the signature has a wrong length"},
    {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE", "the attribute template is incomplete"},
    {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT",
     "the attribute template is inconsistent"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT", "no token is present in the slot"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED", "the module does not know the token"},
    {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED", "the token is write-protected"},
    {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN", "the user is already logged in"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN", "the user is not logged in"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED", "the token has no user PIN set"},
    {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID", "the user type is invalid"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN",
     "another user is logged in"},
    {CKR_USER_TOO_MANY_TYPES, "CKR_USER_TOO_MANY_TYPES", "too many users are logged in"},
    {CKR_RANDOM_NO_RNG, "CKR_RANDOM_NO_RNG", "the token has no random generator"},
    {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID", "the domain parameters are invalid"},
    {CKR_CURVE_NOT_SUPPORTED, "CKR_CURVE_NOT_SUPPORTED", "the token does not support the curve"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL", "the output buffer is too small"},
    {CKR_INFORMATION_SENSITIVE, "CKR_INFORMATION_SENSITIVE", "the information is sensitive"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED",
     "the module was not initialised"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED",
     "the module was already initialised"},
    {CKR_MUTEX_BAD, "CKR_MUTEX_BAD", "a mutex is bad"},
    {CKR_MUTEX_NOT_LOCKED, "CKR_MUTEX_NOT_LOCKED", "a mutex is not locked"},
    {CKR_FIPS_SELF_TEST_FAILED, "CKR_FIPS_SELF_TEST_FAILED", "the token failed its self-test"},
    {CKR_LIBRARY_LOAD_FAILED, "CKR_LIBRARY_LOAD_FAILED",
     "the module could not load a library it needs"},
    {CKR_PIN_TOO_WEAK, "CKR_PIN_TOO_WEAK", "the PIN is too weak"},
    {CKR_PUBLIC_KEY_INVALID, "CKR_PUBLIC_KEY_INVALID", "the public key is invalid"},
    {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED", "the user or the token rejected the request"},
};

// Scans from the top and returns a pointer into the constant table, so the caller must not delete
// it. Null means the value has no row, and both callers test for that before they read a field.
const TKvResultEntry* FindResult(CK_RV result) {
    for (const auto& entry : kResults)
        if (entry.Value == result) return &entry;
    return nullptr;
}

// Pads to at least eight hex digits, so 0x1B becomes "0x0000001B". Where unsigned long has 64
// bits, larger values take more digits, up to sixteen.
std::string Hex(CK_RV value) {
    // The longest text needs 19 characters: the two of the prefix, sixteen digits and the
    // terminating zero.
    char text[32];
    // The l in the format has to match CK_RV, which is unsigned long. If that alias changed, the
    // format would have to change with it.
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

}  // namespace

// Tries the table, then the vendor range, then plain hex. 0x80000010 gives
// "CKR_VENDOR_DEFINED+0x00000010", while 0x4, which has no row and lies below the vendor range,
// gives "0x00000004".
std::string Pkcs11ResultName(CK_RV result) {
    if (const TKvResultEntry* entry = FindResult(result)) return entry->Name;
    // The comparison also keeps the unsigned subtraction from wrapping. It has no upper bound, so
    // with a 64-bit unsigned long values beyond 32 bits count as vendor values too.
    if (result >= CKR_VENDOR_DEFINED)
        return "CKR_VENDOR_DEFINED+" + Hex(result - CKR_VENDOR_DEFINED);
    return Hex(result);
}

// Takes the same three steps as Pkcs11ResultName and must stay in line with it, or the joined text
// could name one case and describe another.
std::string Pkcs11ResultWords(CK_RV result) {
    if (const TKvResultEntry* entry = FindResult(result)) return entry->Words;
    if (result >= CKR_VENDOR_DEFINED) return "an error the module's maker defines";
    return "an error the standard does not name";
}

// Each half does its own table lookup, so a value without a row still gives a full line, such as
// "0x00000004 (an error the standard does not name)".
std::string Pkcs11ResultText(CK_RV result) {
    return Pkcs11ResultName(result) + " (" + Pkcs11ResultWords(result) + ")";
}

// Text is built only on failure. Any value but CKR_OK throws, even one a caller may be able to
// live with, such as CKR_USER_ALREADY_LOGGED_IN, so such values must be tested before this call.
// The function name must not be null, because a std::string is made from it. The raw value travels
// in the exception beside the text.
void CheckPkcs11(CK_RV result, const char* function, TKvPkcs11Failure failure) {
    if (result != CKR_OK)
        throw EQoPkcs11Error(
            failure, std::string(function) + " failed: " + Pkcs11ResultText(result), result);
}

}  // namespace tessary
