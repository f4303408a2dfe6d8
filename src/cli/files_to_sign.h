// Which arguments name files to sign, and the files a run signs: patterns expanded where the
// tool expands them, names that lead nowhere set apart with their error line, and two names of
// one file (the same path twice, links) taken once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/secure_allocator.h"

namespace tessary {

// Whether the argument reads as an option: an option word, a slash and letters or digits (or
// ?) only, or a dash and letters, digits or dashes only ("/D", "/TR", "/?", "--help": no options
// here, but always passed over with the word after them).
bool LooksLikeOption(std::string_view argument);

// The file arguments: the trailing run of arguments, read from the end backwards, each of which
// neither looks like an option nor follows one that does and takes a value (/v, /q and /as
// take none). The last argument is a file whatever
// it is, as it always was (and ends the run when it looks like an option), unless
// lastMayBeValue (a list is given with /fl, so that "/fl list.txt" may end the line); then it
// follows the rule of the others. In the order given.
std::vector<SecureString> FileArguments(const std::vector<SecureString>& arguments,
                                        bool lastMayBeValue);

// One entry of a run: a file to sign, or a name that cannot be signed and its error line.
struct TKvFileToSign {
    std::string Path;
    std::string Problem;  // empty for a file to sign
};

// The entries of a run, in order: the command-line names (patterns expanded by the platform,
// a pattern matching nothing is an entry with its problem), then the listed names as they are.
// A name that is no regular file (links followed) is an entry with its problem; a file reached
// again by another name, or a problem name given again, is left out.
std::vector<TKvFileToSign> CollectFilesToSign(const std::vector<std::string>& commandLineNames,
                                              const std::vector<std::string>& listedNames);

}  // namespace tessary
