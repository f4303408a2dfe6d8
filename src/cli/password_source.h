// Where the PFX password (or token PIN) comes from besides /p: the first line of a file given
// with /pf, standard input with "/pf -" (not echoed on a terminal), or the environment variable
// TESSARY_PASSWORD. Every copy lives in wiping storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/secure_allocator.h"

namespace tessary {

constexpr const char* kPasswordVariable = "TESSARY_PASSWORD";
// The longest password line read: far beyond any password, short of exhausting memory when
// /pf is pointed at something that is no password file.
constexpr size_t kMaxPasswordLineBytes = 64 * 1024;

// A password source that cannot be used; the message is the console line.
class EQoPasswordSourceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fills up to the given count of bytes and returns how many; 0 at the end.
using TKvSecretByteSource = std::function<size_t(uint8_t* buffer, size_t count)>;

// The first line of what source delivers, without its line ending (LF or CR LF) and without a
// UTF-8 byte-order mark before it (as some editors write); reading stops at the line ending.
// Empty for an empty source. Raises EQoPasswordSourceError, naming `what`, when the line is
// longer than kMaxPasswordLineBytes.
SecureString ReadSecretLine(const TKvSecretByteSource& source, const std::string& what);

// The password from the /pf argument: the first line of that file, or of standard input for
// "-". A file that cannot be opened raises the platform's error.
SecureString ReadPasswordFrom(const std::string& fileOrDash);

// The value of TESSARY_PASSWORD, when it is set (empty counts as set).
std::optional<SecureString> PasswordFromEnvironment();

}  // namespace tessary
