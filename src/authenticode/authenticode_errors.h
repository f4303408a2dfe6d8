// Result codes of the Authenticode engine: 0 is success, every failure has one code of its own
// in the 0x2401 block, shared by the PE layer, the image digest, the signer and the verifier.
#pragma once

namespace tessary {

constexpr int AUTHENTICODE_ERROR_SUCCESS = 0;
// An unexpected exception was caught, or a step failed without a more specific code.
constexpr int AUTHENTICODE_ERROR_GENERAL = 0x2401;
constexpr int AUTHENTICODE_ERROR_CANNOT_OPEN_FILE = 0x2402;
// The file is shorter than 64 bytes.
constexpr int AUTHENTICODE_ERROR_FILE_TOO_SMALL = 0x2403;
// A short read, a seek that did not reach its target, or an optional header past the end.
constexpr int AUTHENTICODE_ERROR_IO = 0x2404;
// Removal asked on a read-only file, or the file could not be truncated.
constexpr int AUTHENTICODE_ERROR_CANNOT_REMOVE = 0x2405;
constexpr int AUTHENTICODE_ERROR_NOT_MZ = 0x2406;
// Too short for the PE header, or no PE signature.
constexpr int AUTHENTICODE_ERROR_NOT_PE = 0x2407;
// No certificate table, or no signature loaded.
constexpr int AUTHENTICODE_ERROR_NO_SIGNATURE = 0x2408;
// The certificate directory entry, the table or the signed content is not in the expected
// form, or the image digest does not match.
constexpr int AUTHENTICODE_ERROR_MALFORMED = 0x2409;
constexpr int AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST = 0x240A;
constexpr int AUTHENTICODE_ERROR_DIGEST_SIZE = 0x240B;
constexpr int AUTHENTICODE_ERROR_BAD_INDEX = 0x240C;
constexpr int AUTHENTICODE_ERROR_SIGNER_NOT_FOUND = 0x240D;
constexpr int AUTHENTICODE_ERROR_BAD_SIGNATURE = 0x240E;
constexpr int AUTHENTICODE_ERROR_NO_PRIVATE_KEY = 0x240F;
// The file to sign already has a certificate table.
constexpr int AUTHENTICODE_ERROR_ALREADY_SIGNED = 0x2410;
constexpr int AUTHENTICODE_ERROR_NO_SIGNER = 0x2411;
// A signature was asked for before the image digest was computed.
constexpr int AUTHENTICODE_ERROR_NO_CONTENT = 0x2412;
// The file was to be written but holds no signature.
constexpr int AUTHENTICODE_ERROR_NOTHING_TO_SAVE = 0x2413;
// The file is too large to take a certificate table: the PE format keeps the table's offset
// and size in 32 bits, so a signed file stays below 4 GiB.
constexpr int AUTHENTICODE_ERROR_FILE_TOO_LARGE = 0x2414;
constexpr int AUTHENTICODE_ERROR_NOT_OPEN = 0x2415;
// Data follows the certificate table, so it cannot be cut off.
constexpr int AUTHENTICODE_ERROR_TABLE_NOT_AT_END = 0x2416;
// A write into the file failed and what it had changed could not be put back: the file is not
// as it was (its journal, when there is one, lets the next run complete the write).
constexpr int AUTHENTICODE_ERROR_RESTORE_FAILED = 0x2417;
constexpr int AUTHENTICODE_ERROR_TIMESTAMP_FAILED = 0x2418;
// A write into the file failed and was undone: the file is as it was.
constexpr int AUTHENTICODE_ERROR_WRITE_UNDONE = 0x2419;
// Read back after the final write, the file at the path was not what was written: another
// program cut, extended, overwrote, renamed or removed it meanwhile.
constexpr int AUTHENTICODE_ERROR_CHANGED_DURING_WRITE = 0x241A;
// The file is a compound file (an installer package) whose structure does not read.
constexpr int AUTHENTICODE_ERROR_BAD_PACKAGE = 0x241B;

}  // namespace tessary
