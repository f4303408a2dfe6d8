// Result codes carried by EQoCMSError from the CMS message, signature and timestamp objects,
// with the fixed messages they are raised with.
#pragma once

namespace tessary {

constexpr int CMS_ERROR_INVALID_HASH_ALGORITHM = 0x2407;      // "Invalid hash algorithm"
constexpr int CMS_ERROR_INVALID_HASH_VALUE = 0x2409;          // "Invalid hash value"
constexpr int CMS_ERROR_INVALID_COUNTERSIGNATURE = 0x240A;    // "Invalid countersignature"
constexpr int CMS_ERROR_MALFORMED_COUNTERSIGNATURE = 0x240B;  // "Invalid countersignature"
constexpr int CMS_ERROR_INVALID_TSP_CMS = 0x240E;             // "Invalid TSP CMS (error %d)"
constexpr int CMS_ERROR_LOAD_FAILED = 0x2410;            // "Failed to load CMS message, error %d"
constexpr int CMS_ERROR_UNSUPPORTED_ALGORITHM = 0x2420;  // "Unsupported algorithm: %d"
constexpr int CMS_ERROR_PRIVATE_KEY_NOT_FOUND = 0x2421;  // "Private key not found"
constexpr int CMS_ERROR_SUBJECT_NOT_SIGNED = 0x2423;     // "No signed data found"
constexpr int CMS_ERROR_NO_SIGNED_DATA = 0x2426;         // "No signed data found"
constexpr int CMS_ERROR_TIMESTAMP_FAILED = 0x2431;  // "Failed to timestamp signature (error %d)"
constexpr int CMS_ERROR_UNEXPECTED_END_OF_DATA = 0x2441;  // "Unexpected end of data"
constexpr int CMS_ERROR_UNKNOWN_CHAIN_ELEMENT = 0x2442;   // "Unknown element in signature chain"
constexpr int CMS_ERROR_INCONSISTENT_TIMESTAMP = 0x2445;  // "Inconsistent timestamp state"
constexpr int CMS_ERROR_INTERNAL = 0x2446;                // "Internal error"
constexpr int CMS_ERROR_SAVE_TO_SOURCE = 0x2447;          // "Cannot save message to source stream"

}  // namespace tessary
