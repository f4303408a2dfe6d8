#include "cli/files_to_sign.h"

#include <optional>
#include <set>
#include <utility>

#include "cli/option_words.h"
#include "platform/platform.h"

namespace tessary {

bool LooksLikeOption(std::string_view argument) {
    if (IsOptionWord(argument) || IsFlagWord(argument)) return true;
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    // "/D", "/?", "/version", "/sha1"; "-h", "--help".
    const char alsoAllowed = argument[0] == '/' ? '?' : '-';
    for (char c : argument.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == alsoAllowed))
            return false;
    return true;
}

std::vector<SecureString> FileArguments(const std::vector<SecureString>& arguments,
                                        bool lastMayBeValue) {
    const auto optionLike = [&](size_t i) {
        return LooksLikeOption(std::string_view(arguments[i].data(), arguments[i].size()));
    };
    // An option that stands alone takes no word after it.
    const auto takesValue = [&](size_t i) {
        return optionLike(i) &&
               !IsFlagWord(std::string_view(arguments[i].data(), arguments[i].size()));
    };
    size_t first = arguments.size();
    if (!lastMayBeValue && first > 0) {
        --first;
        if (optionLike(first)) return {arguments.back()};
    }
    while (first > 0 && !optionLike(first - 1) && !(first > 1 && takesValue(first - 2))) --first;
    return {arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end()};
}

namespace {

class TFileCollector {
  public:
    void Add(const std::string& path) {
        const std::optional<platform::TKvFileState> state = platform::PathState(path);
        if (!state) return AddProblem(path, "Error : " + path + " does not exist");
        if (!state->Regular) return AddProblem(path, "Error : " + path + " is not a regular file");
        // insert reports false for a device and file id already held, so the first name given for
        // a file is the one kept.
        if (FSeenFiles.insert({state->Device, state->FileId}).second)
            FEntries.push_back({path, {}});
    }
    // Problems are matched by the spelling of the name, so two spellings of one missing path give
    // two entries.
    void AddProblem(const std::string& name, std::string line) {
        if (FSeenProblems.insert(name).second) FEntries.push_back({name, std::move(line)});
    }
    std::vector<TKvFileToSign> Take() { return std::move(FEntries); }

  private:
    std::vector<TKvFileToSign> FEntries;
    std::set<std::pair<uint64_t, uint64_t>> FSeenFiles;
    std::set<std::string> FSeenProblems;
};

}  // namespace

std::vector<TKvFileToSign> CollectFilesToSign(const std::vector<std::string>& commandLineNames,
                                              const std::vector<std::string>& listedNames) {
    TFileCollector collector;
    for (const std::string& name : commandLineNames) {
        const std::optional<std::vector<std::string>> matches = platform::ExpandFilePattern(name);
        // No value means the name is taken as it stands; an empty vector means a pattern without a
        // match.
        if (!matches) {
            collector.Add(name);
        } else if (matches->empty()) {
            collector.AddProblem(name, "Error : " + name + " matches no file");
        } else {
            for (const std::string& match : *matches) collector.Add(match);
        }
    }
    for (const std::string& name : listedNames) collector.Add(name);
    return collector.Take();
}

}  // namespace tessary
