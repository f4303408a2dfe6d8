// The list file of /fl: the paths of the files to sign, one a line (UTF-8), for more files than
// a command line can hold.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/byte_array.h"

namespace tessary {

// The largest list read: millions of paths, short of taking much memory for a wrong file.
constexpr size_t kMaxFileListBytes = 64u << 20;

// A list that cannot be used; the message says why, in words.
class EQoFileListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The paths of a list, in order: lines end at LF, a CR before it is dropped, lines of nothing
// but blanks and tabs are skipped, and so is a UTF-8 byte-order mark at the start. Other bytes
// pass as they are (a POSIX name need not be UTF-8). A NUL byte raises EQoFileListError: no
// path holds one, so the file is no list.
std::vector<std::string> ParseFileList(ByteView bytes);

// The paths of the list file at path. A file that cannot be opened raises the platform's
// error; one larger than kMaxFileListBytes, or with a NUL byte, raises EQoFileListError.
std::vector<std::string> ReadFileList(const std::string& path);

}  // namespace tessary
