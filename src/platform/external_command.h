// Running a program the user names (an outside signer): its words given as they are, never to
// a shell; bytes in on standard input, bytes back from standard output, a time bound after
// which it and what it started are killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/byte_array.h"

namespace tessary::platform {

struct TKvCommandRequest {
    // The program (looked up on the PATH when it names no folder) and its arguments.
    std::vector<std::string> Words;
    // Set in the program's environment beside what this process has.
    std::vector<std::pair<std::string, std::string>> Environment;
    ByteArray Input;
    std::chrono::milliseconds TimeLimit{60000};
    // Standard output beyond this is not kept (the run counts as TooMuchOutput).
    size_t OutputLimit = 64 * 1024;
};

enum TKvCommandStatus : int {
    csExited,         // ExitCode holds its code
    csNotStarted,     // Problem says why
    csTimedOut,       // killed at the time limit
    csKilled,         // ended by a signal (ExitCode holds it)
    csTooMuchOutput,  // killed when its output passed the limit
};

struct TKvCommandResult {
    TKvCommandStatus Status = csNotStarted;
    int ExitCode = -1;
    ByteArray Output;
    // Why it did not start, in the system's words.
    std::string Problem;
};

// Runs the program and waits for it, at most TimeLimit; standard error stays the tool's own.
// Safe to call from several threads at once: no handle of one run reaches another's program.
TKvCommandResult RunCommand(const TKvCommandRequest& request);

}  // namespace tessary::platform
