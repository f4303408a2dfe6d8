// Signing several files in one run: one key for all of them, the files hashed in parallel
// (bounded by the cores, each still read in constant memory), their timestamp requests
// overlapped (bounded by /tc), each file written on its own, a line for each file that fails
// and the counts at the end.
#pragma once

#include <vector>

#include "cli/files_to_sign.h"
#include "cli/sign_file.h"

namespace tessary {

constexpr int kDefaultTimestampConcurrency = 4;
constexpr int kMaxTimestampConcurrency = 64;

// Prints the problem line of every entry that cannot be signed, signs the others with the
// job's key (its gates are set here: hashing bounded by the cores, at most
// timestampConcurrency timestamp requests in flight), each failing file with the line a run
// for it alone would give, then "Signed N of M files; K failed." (M the entries). Returns 0
// when every entry was signed, else 1. An error of a key on a token ends the run early: the
// files not begun get a line that says they were not signed. headStart, when given, holds the
// first entry to sign, already being prepared.
int SignFiles(const std::vector<TKvFileToSign>& entries, TKvSigningJob job,
              int timestampConcurrency, TQoFileHeadStart* headStart = nullptr);

}  // namespace tessary
