// The words of a command the user names (the /xs signer), split by the tool's own rules so
// that no shell ever reads it: what the user wrote is exactly what the program receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// Blanks (space, tab) separate words. Double quotes group blanks into a word, and inside them
// \" stands for a quote; single quotes group everything up to the next single quote. A
// backslash anywhere else is an ordinary character, so Windows paths need no doubling. Quotes
// may adjoin other characters of a word ("a"b is ab); "" is an empty word. Nothing when a
// quote is left open, a control character appears, or there is no word.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view command);

}  // namespace tessary
