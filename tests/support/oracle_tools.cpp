/*
 * Decides whether the outside programs and Python modules a test relies on are present, and leaves
 * the test as skipped when one is not. A command line is split into words, known tool names and
 * imports are collected from it and from the scripts it names, and each find is probed through the
 * shell, the file system or Python. Probe results are kept for the life of the process, with an
 * empty string meaning present and other text saying what is missing. That text becomes the skip
 * message, which leaves the test by an exception.
 */
#include "support/oracle_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace tessary::test {

namespace fs = std::filesystem;

namespace {

// The oracles by the name they are run as, with the Debian package that brings each.
const std::map<std::string, std::string>& KnownTools() {
    // Looked up by file name alone, so a word such as /usr/bin/openssl matches the entry openssl.
    // A tool left out of this table is not noticed by RequireOraclesOf().
    static const std::map<std::string, std::string> tools = {
        {"openssl", "openssl"},
        {"osslsigncode", "osslsigncode"},
        {"sbverify", "sbsigntool"},
        {"pesign", "pesign"},
        {"chktrust", "mono-devel"},
        {"wine", "wine"},
        {"wine64", "wine64"},
        {"wineboot", "wine"},
        {"wineserver", "wine"},
        {"x86_64-w64-mingw32-gcc", "gcc-mingw-w64-x86-64-posix"},
        {"x86_64-w64-mingw32-gcc-posix", "gcc-mingw-w64-x86-64-posix"},
        {"i686-w64-mingw32-gcc", "gcc-mingw-w64-i686-posix"},
        {"i686-w64-mingw32-gcc-posix", "gcc-mingw-w64-i686-posix"},
        {"faketime", "faketime"},
        {"softhsm2-util", "softhsm2"},
        {"pkcs11-tool", "opensc"},
        {"keytool", "openjdk-17-jre-headless"},
        {"lintian", "lintian"},
        {"git", "git"},
        {"python3", "python3"},
    };
    return tools;
}

// Python modules that do not come with Python itself.
const std::map<std::string, std::string>& KnownPythonModules() {
    static const std::map<std::string, std::string> modules = {
        {"pefile", "python3-pefile"},
        {"cryptography", "python3-cryptography"},
        {"cryptography_vectors", "python3-cryptography-vectors"},
    };
    return modules;
}

// Answers are asked once per process: the tools do not come and go during a run.
std::string Cached(std::map<std::string, std::string>& cache, const std::string& key,
                   std::string (*probe)(const std::string&)) {
    // One lock serves both caches and is held during the probe. It is not recursive, so a probe
    // must not come back here: ProbePythonModule() calls ProbeTool() directly, because
    // MissingTool() would deadlock.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(key);
    // An empty answer is a result too (the tool is present), so the test is whether the key
    // exists, not whether the text is empty.
    if (found != cache.end()) return found->second;
    return cache[key] = probe(key);
}

// The redirections are appended to the text and bind to its last command, so this suits a single
// command, not a list.
bool Succeeds(const std::string& commandLine) {
    return std::system((commandLine + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// A name without an entry is taken as its own package name.
std::string Package(const std::map<std::string, std::string>& table, const std::string& name) {
    auto found = table.find(name);
    return found == table.end() ? name : found->second;
}

std::string ProbeTool(const std::string& tool) {
    const std::string name = fs::path(tool).filename().string();
    // A word with a slash is a path and is checked for execute permission; a bare name is left to
    // the shell's own search of PATH.
    const bool present = tool.find('/') != std::string::npos
                             ? ::access(tool.c_str(), X_OK) == 0
                             : Succeeds("command -v " + ShellQuote(tool));
    if (present) return {};
    return tool + " is not installed (Debian package " + Package(KnownTools(), name) + ")";
}

std::string ProbePythonModule(const std::string& module) {
    // Asked first so that a missing interpreter is reported as such and not as a missing module.
    if (std::string python = ProbeTool(Python()); !python.empty()) return python;
    if (Succeeds(ShellQuote(Python()) + " -c " + ShellQuote("import " + module))) return {};
    return "the Python module " + module + " is not installed for " + Python() +
           " (Debian package " + Package(KnownPythonModules(), module) + ")";
}

// The words of a shell command line after quote removal, operators (; & | ( ) < >) ending
// words. Enough for the lines the tests write; no expansions are made.
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a '' gives two words, the second empty,
    // while two blanks in a row add nothing.
    bool inWord = false;
    auto finish = [&] {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            // Without a closing quote the rest of the line is taken, and i then moves to the end
            // so that the loop stops.
            word += line.substr(i + 1, (end == std::string::npos ? line.size() : end) - i - 1);
            inWord = true;
            i = end == std::string::npos ? line.size() : end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Inside double quotes a backslash gives way to whatever character follows, so an
                // escaped quote does not end the word.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' ||
                   std::string_view(";&|()<>").find(c) != std::string_view::npos) {
            // An operator ends a word even without blanks around it: 2>/dev/null gives 2 and
            // /dev/null.
            finish();
        } else {
            // Quoted and bare pieces that touch build one word, so 'a'"b"c comes out as abc.
            word += c;
            inWord = true;
        }
    }
    finish();
    return words;
}

// Module names of import statements in Python source ("import a, b.c" and "from d import e").
std::set<std::string> ImportedModules(const std::string& source) {
    std::set<std::string> modules;
    static const std::regex imports(
        R"((?:^|[\s;])import\s+([A-Za-z_][\w.]*(?:\s*,\s*[A-Za-z_][\w.]*)*))");
    static const std::regex froms(R"((?:^|[\s;])from\s+([A-Za-z_][\w.]*)\s+import\b)");
    // Packages are known by their first part: xml.dom becomes xml, and a name without a dot stays
    // whole, since substr accepts npos as a length.
    auto top = [](const std::string& name) { return name.substr(0, name.find('.')); };
    for (auto it = std::sregex_iterator(source.begin(), source.end(), imports);
         it != std::sregex_iterator(); ++it) {
        // For "import os, xml.dom" the group holds "os, xml.dom"; it is cut at the comma, trimmed,
        // and adds os and xml.
        std::stringstream list((*it)[1].str());
        std::string name;
        while (std::getline(list, name, ',')) {
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!name.empty()) modules.insert(top(name));
        }
    }
    // The tail of "from d import e" also fits the first pattern, so the set holds both d and e.
    // FromLine() and FromScript() keep just the names in KnownPythonModules().
    for (auto it = std::sregex_iterator(source.begin(), source.end(), froms);
         it != std::sregex_iterator(); ++it)
        modules.insert(top((*it)[1].str()));
    return modules;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What one command line (or the text of a script it runs) needs.
struct Needs {
    // Words as they were written, path included, so that the probe checks the very file the
    // command would run.
    std::set<std::string> Tools;
    std::set<std::string> Modules;
    // Absolute paths of the scripts already read; this ends the recursion when scripts name
    // themselves or each other.
    std::set<fs::path> ScriptsSeen;

    // FromLine() and FromScript() call each other: a line may name a script, and each line of a
    // shell script is treated as a command line in turn.
    void FromLine(const std::string& line, const fs::path& scriptDir) {
        for (const std::string& word : ShellWords(line)) {
            const std::string name = fs::path(word).filename().string();
            // Any word counts, not just the first, so a tool started through another one, as with
            // faketime, is found as well.
            if (KnownTools().count(name)) Tools.insert(word);
            const std::string extension = fs::path(word).extension().string();
            if (extension == ".py" || extension == ".sh") FromScript(word, scriptDir);
        }
        // Import statements in the line are Python code given to it with -c.
        for (const std::string& module : ImportedModules(line))
            if (KnownPythonModules().count(module)) Modules.insert(module);
    }

    void FromScript(const std::string& word, const fs::path& scriptDir) {
        fs::path path = word;
        // Variables are not expanded, so a path like "$HERE/check.py" does not exist as written;
        // its file name is then looked for beside the script that mentions it.
        if (!fs::exists(path) && !scriptDir.empty()) path = scriptDir / path.filename();
        if (!fs::is_regular_file(path) || !ScriptsSeen.insert(fs::absolute(path)).second) return;
        const std::string text = ReadText(path);
        // Python source is searched for imports only; programs it starts itself are not collected.
        if (path.extension() == ".py") {
            for (const std::string& module : ImportedModules(text))
                if (KnownPythonModules().count(module)) Modules.insert(module);
            return;
        }
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            FromLine(line, path.parent_path());
        }
    }
};

// Google Test has no current test while a suite's SetUpTestSuite runs, which is how SkipTest()
// tells the two cases apart.
bool InsideATest() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

}  // namespace

std::string MissingTool(const std::string& tool) {
    static std::map<std::string, std::string> cache;
    return Cached(cache, tool, ProbeTool);
}

bool HasTool(const std::string& tool) { return MissingTool(tool).empty(); }

std::string MissingPythonModule(const std::string& module) {
    static std::map<std::string, std::string> cache;
    return Cached(cache, module, ProbePythonModule);
}

// Both ways out are exceptions derived from std::runtime_error, so a caller that catches that type
// around a helper would swallow the skip and carry on.
void SkipTest(const std::string& message) {
    // In a suite's set-up the failure makes Google Test skip every test of the suite; the
    // message stays in the output for scripts/ctest_skips.sh.
    if (!InsideATest()) throw std::runtime_error(message);
    // Recorded as a skip, then the test is left by the exception Google Test takes for an
    // outcome already reported (it ends the test without adding a failure).
    const ::testing::TestPartResult result(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                           message.c_str());
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                      message.c_str()) = ::testing::Message();
    throw ::testing::AssertionException(result);
}

void SkipForMissingOracle(const std::string& why) { SkipTest(kMissingOracle + why); }
void SkipOnThisMachine(const std::string& why) { SkipTest(kNotOnThisMachine + why); }

void RequireTools(std::initializer_list<std::string> tools) {
    for (const std::string& tool : tools)
        if (std::string why = MissingTool(tool); !why.empty()) SkipForMissingOracle(why);
}

void RequireOraclesOf(const std::string& commandLine) {
    Needs needs;
    // The line comes from no script, so there is no folder to fall back on and script paths count
    // as given, relative to the working directory.
    needs.FromLine(commandLine, {});
    // The sets are sorted, so with several pieces missing the message names the first in that
    // order, tools before modules.
    for (const std::string& tool : needs.Tools)
        if (std::string why = MissingTool(tool); !why.empty()) SkipForMissingOracle(why);
    for (const std::string& module : needs.Modules)
        if (std::string why = MissingPythonModule(module); !why.empty()) SkipForMissingOracle(why);
}

std::string BuiltFixture(const std::string& relativePath) {
    const std::string path = FixtureDir() + "/" + relativePath;
    if (!fs::exists(path))
        SkipForMissingOracle("the build made no " + relativePath +
                             " (mingw-w64 was not found when it was configured)");
    return path;
}

}  // namespace tessary::test
