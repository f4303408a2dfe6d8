// The manual pages, as man renders them, name every option and command the tools' --help texts
// list, and the reverse; every example that signs passes /tr.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace tessary {
namespace {

using test::ShellQuote;

// The page as man shows it, in ASCII on one long line per paragraph.
std::string Rendered(const std::string& page) {
    const test::CommandResult r =
        test::Run("LC_ALL=C MANWIDTH=250 man -l " +
                  ShellQuote(test::SourceDir() + "/packaging/man/" + page) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    return r.Out;
}

// The text of one section of a rendered page (up to the next heading).
std::string Section(const std::string& rendered, const std::string& heading) {
    std::istringstream in(rendered);
    std::string out;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == heading;
            continue;
        }
        if (inside) out += line + "\n";
    }
    return out;
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

// The tags of a section: the lines indented by 7 spaces, as words split at ", ".
std::set<std::string> Tags(const std::string& section, const std::regex& word) {
    std::set<std::string> tags;
    std::istringstream in(section);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("       ", 0) != 0 || line.size() < 8 || line[7] == ' ') continue;
        const std::string tag = line.substr(7, line.find("  ", 7) - 7);
        for (const std::string& w : Matches(" " + tag, word)) tags.insert(w);
    }
    return tags;
}

std::string Joined(const std::set<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += w + " ";
    return out;
}

void ExpectSame(const std::set<std::string>& help, const std::set<std::string>& man,
                const std::string& what) {
    std::set<std::string> onlyHelp, onlyMan;
    for (const std::string& w : help)
        if (!man.count(w)) onlyHelp.insert(w);
    for (const std::string& w : man)
        if (!help.count(w)) onlyMan.insert(w);
    EXPECT_TRUE(onlyHelp.empty()) << what
                                  << " in --help but not in the manual page: " << Joined(onlyHelp);
    EXPECT_TRUE(onlyMan.empty()) << what
                                 << " in the manual page but not in --help: " << Joined(onlyMan);
}

TEST(ManualPages, TessaryInspectPageAndHelpNameTheSameCommandsAndOptions) {
    const std::string inspect = ShellQuote(test::TessaryInspectPath());
    const std::string list = test::Run(inspect + " --help").Out;
    std::set<std::string> commands;
    std::string help = list;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        const std::string command = line.substr(2, line.find(' ', 2) - 2);
        commands.insert(command);
        help += test::Run(inspect + " " + ShellQuote(command) + " --help").Out;
    }
    const std::string page = Rendered("examine.1");
    const std::regex word("[^-A-Za-z0-9](--?[a-z][-a-z]*)");
    ExpectSame(Matches(help, word), Matches(page, word), "options");
    // The commands are the tags of the COMMANDS section, but for the general ones.
    std::set<std::string> pageCommands = Tags(Section(page, "COMMANDS"), std::regex("^ ([a-z]+)"));
    pageCommands.erase("command");
    ExpectSame(commands, pageCommands, "commands");
}

TEST(ManualPages, TessaryCmdPageAndHelpNameTheSameOptions) {
    const std::string help = test::Run(ShellQuote(test::TessaryCmdPath()) + " /?").Out;
    const std::string page = Rendered("TessaryCMD.1");
    // The options the help text explains (the first word of its lines, /? and the like) are
    // tags of the page's OPTIONS, and each tag there is named somewhere in the help text.
    std::set<std::string> helpOptions =
        Matches("\n" + help, std::regex("\n(/[A-Za-z?][A-Za-z0-9]*) "));
    for (const std::string& extra : Matches(help, std::regex("[ \n](/\\?|--help|--version) ")))
        helpOptions.insert(extra);
    const std::set<std::string> helpMentions = Matches(
        help, std::regex("[\\s(,;](/[A-Za-z?][A-Za-z0-9]*|--?[a-z][-a-z]*)(?![A-Za-z0-9/])"));
    const std::regex tagWord(" (/[A-Za-z?][A-Za-z0-9]*|--?[a-z][-a-z]*)");
    std::set<std::string> pageOptions = Tags(Section(page, "OPTIONS"), tagWord);
    // Spellings the page gives beside the ones the help text explains.
    for (const char* alias : {"/h", "-h", "/version"}) pageOptions.erase(alias);
    std::set<std::string> pageExplained;
    for (const std::string& option : pageOptions)
        if (helpOptions.count(option)) pageExplained.insert(option);
    ExpectSame(helpOptions, pageExplained, "options");
    for (const std::string& option : pageOptions)
        EXPECT_TRUE(helpMentions.count(option))
            << option << " in the manual page but not in --help";
    // The environment variables the help text names are in the page's ENVIRONMENT section.
    const std::string environment = Section(page, "ENVIRONMENT");
    for (const std::string& variable : Matches(help, std::regex("(TESSARY_[A-Z0-9_]+)")))
        EXPECT_NE(environment.find(variable), std::string::npos) << variable;
}

// The signing commands of a text, one a line, continuation lines joined; true for each that
// passes /tr.
std::vector<std::pair<std::string, bool>> SigningCommands(const std::string& text) {
    std::vector<std::pair<std::string, bool>> commands;
    std::istringstream in(std::regex_replace(text, std::regex("\\\\\n *"), ""));
    for (std::string line; std::getline(in, line);) {
        const bool signs =
            line.find(" /f ") != std::string::npos || line.find(" /k ") != std::string::npos;
        if (line.find("TessaryCMD") == std::string::npos || !signs) continue;
        commands.emplace_back(line, line.find(" /tr http") != std::string::npos);
    }
    return commands;
}

TEST(ManualPages, EveryExampleThatSignsPassesTr) {
    std::vector<std::pair<std::string, std::string>> texts;  // name, text
    for (const char* page : {"TessaryCMD.1", "examine.1"})
        texts.emplace_back(page, Section(Rendered(page), "EXAMPLES"));
    // The README and the guides: their indented lines.
    std::vector<std::string> guides = {test::SourceDir() + "/README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(test::SourceDir() + "/docs"))
        if (entry.path().extension() == ".md") guides.push_back(entry.path().string());
    for (const std::string& guide : guides) {
        const ByteArray bytes = test::ReadFile(guide);
        std::string code;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("    ", 0) == 0) code += line + "\n";
        texts.emplace_back(guide, code);
    }
    int signing = 0;
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        for (const auto& [command, passesTr] : SigningCommands(text)) {
            ++signing;
            EXPECT_TRUE(passesTr) << command;
        }
    }
    EXPECT_GE(signing, 10);
}

}  // namespace
}  // namespace tessary
