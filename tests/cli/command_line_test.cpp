#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/tessary_cmd.h"
#include "support/test_support.h"
#include "support/wine_runner.h"
#include "util/text.h"

namespace tessary {
namespace {

// Turns UTF-16 text into UTF-8, so that a failed comparison prints readable text and a table row
// can be passed to the Wine runner.
std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Raw command-line text after the program name, the arguments the tokenizer must read from
// it, and the platform's own count (0 means the usage text would be shown).
struct TokenizerCase {
    const char* Name;
    std::u16string Tail;
    std::vector<std::u16string> Args;
    // In these rows it equals the number of arguments that are not empty: the line "" x "" holds
    // three arguments, but its platform count is 1.
    int PlatformCount;
};

const std::vector<TokenizerCase>& TokenizerCases() {
    // Backslashes matter just before a quote: each pair gives one, and an odd one left over makes
    // the quote a plain character. So two and a quote give one backslash and toggle quoting, three
    // and a quote give a backslash and a quote, and "dir\\" without a quote keeps both. Literals
    // with \x01 or \x1F are split because a following b or c would be read as a further hex digit.
    static const std::vector<TokenizerCase> cases = {
        {"blanks separate", u"a  b   c", {u"a", u"b", u"c"}, 3},
        {"quoted blanks", u"\"a b\" c", {u"a b", u"c"}, 2},
        {"quotes inside a word", u"a\"b c\"d", {u"ab cd"}, 1},
        {"backslash before quote", u"a\\\"b", {u"a\"b"}, 1},
        {"two backslashes toggle", u"a\\\\\"b c\"", {u"a\\b c"}, 1},
        {"three backslashes", u"a\\\\\\\"b", {u"a\\\"b"}, 1},
        {"four backslashes", u"a\\\\\\\\\"b\"", {u"a\\\\b"}, 1},
        {"windows path unchanged", u"C:\\dir\\sub\\file.exe", {u"C:\\dir\\sub\\file.exe"}, 1},
        {"unc path unchanged", u"\\\\server\\share\\x", {u"\\\\server\\share\\x"}, 1},
        {"trailing backslashes", u"dir\\\\ x\\", {u"dir\\\\", u"x\\"}, 2},
        {"quoted directory ending in backslash",
         u"\"C:\\My Dir\\\" next",
         {u"C:\\My Dir\" next"},
         2},
        {"empty quoted arguments", u"\"\" x \"\"", {u"", u"x", u""}, 1},
        {"only empty quoted arguments", u"\"\" \"\"", {u"", u""}, 0},
        {"one empty argument", u"\"\"", {u""}, 0},
        {"triple quote", u"\"\"\"", {u""}, 0},
        {"adjacent quotes vanish", u"a\"\"b", {u"ab"}, 1},
        {"unterminated quote", u"\"open end", {u"open end"}, 1},
        {"tabs separate", u"a\tb", {u"a", u"b"}, 2},
        {"control characters separate",
         u"a\x01"
         u"b\x1F"
         u"c",
         {u"a", u"b", u"c"},
         3},
        {"control characters kept in quotes",
         u"\"a\tb\x01"
         u"c\"",
         {u"a\tb\x01"
          u"c"},
         1},
        {"trailing blanks", u"x \t ", {u"x"}, 1},
        {"nothing", u"", {}, 0},
        {"options", u"/f a.pfx /p pw app.exe", {u"/f", u"a.pfx", u"/p", u"pw", u"app.exe"}, 5},
        {"non-ascii",
         u"\u00e9t\u00e9 \U0001F600 \u0301e",
         {u"\u00e9t\u00e9", u"\U0001F600", u"\u0301e"},
         3},
    };
    return cases;
}

TEST(CommandLineTokenizer, ReadsRawLinesAsExpected) {
    for (const auto& c : TokenizerCases()) {
        SCOPED_TRACE(c.Name);
        const std::u16string line = u"prog " + c.Tail;
        ASSERT_EQ(ArgumentCount(line), static_cast<int>(c.Args.size()));
        for (size_t i = 0; i < c.Args.size(); ++i)
            EXPECT_EQ(Utf8(ArgumentText(line, static_cast<int>(i + 1))), Utf8(c.Args[i])) << i;
        EXPECT_EQ(ArgumentText(line, static_cast<int>(c.Args.size() + 1)), u"");
        EXPECT_EQ(PlatformArgumentCount(line), c.PlatformCount);
        // The length reported without a destination is the length of the argument.
        const char16_t* p = line.c_str();
        // ScanArgument moves p past the word it read, so this first call skips the program name
        // and each later one yields the next argument. The start value 99 shows that the length is
        // written even for an empty argument; at the end of the line the call returns false and
        // sets it to 0.
        ASSERT_TRUE(ScanArgument(p, nullptr, nullptr));
        for (const auto& expected : c.Args) {
            size_t length = 99;
            ASSERT_TRUE(ScanArgument(p, nullptr, &length));
            EXPECT_EQ(length, expected.size());
        }
        size_t length = 99;
        EXPECT_FALSE(ScanArgument(p, nullptr, &length));
        EXPECT_EQ(length, 0u);
    }
}

TEST(CommandLineTokenizer, Edges) {
    const char16_t* none = nullptr;
    size_t length = 5;
    // A null position is treated like the end of the line: the call returns false, and the length
    // goes from 5 to 0.
    EXPECT_FALSE(ScanArgument(none, nullptr, &length));
    EXPECT_EQ(length, 0u);
    // The program name is read by the same rules: a quoted path with blanks is one word.
    EXPECT_EQ(ArgumentCount(u"\"C:\\Program Files\\x.exe\" a"), 1);
    EXPECT_EQ(ArgumentCount(u""), 0);
    EXPECT_EQ(ArgumentText(u"prog a", 7), u"");
    // Index 0 and below give the running executable.
    std::u16string self = ArgumentText(u"prog", 0);
    EXPECT_NE(Utf8(self).find("tessary_tests"), std::string::npos) << Utf8(self);
    EXPECT_EQ(ArgumentText(u"prog", -3), self);
}

TEST(CommandLineOptions, CollectsSettingsFromEveryArgument) {
    // The settings of the PFX road (the token options are checked below).
    struct PfxSettings {
        std::string FileToSign, PfxFile, Description, Url;
        SecureString Password;
        std::vector<std::string> TimestampServers;
        bool PasswordGiven = false;
    };
    // Each argument is examined as an option even if the one before it has taken it as its value.
    // In "/d /p x app.exe" the description becomes "/p", and /p still sets the password to "x".
    struct Case {
        const char* Name;
        std::u16string Tail;
        PfxSettings Expected;
    } cases[] = {
        {"all options",
         u"/f a.pfx /p pw /d \"My App\" /du http://x app.exe",
         {"", "a.pfx", "My App", "http://x", "pw", {}, true}},
        {"option values are examined too", u"/d /p x app.exe", {"", "", "/p", "", "x", {}, true}},
        {"upper case is no option", u"/D desc /F a.pfx app.exe", {"", "", "", "", "", {}}},
        {"repeated option keeps the last",
         u"/p one /p two app.exe",
         {"", "", "", "", "two", {}, true}},
        {"trailing option takes nothing", u"app.exe /d", {"", "", "", "", "", {}}},
        {"file not last", u"app.exe /f a.pfx", {"", "a.pfx", "", "", "", {}}},
        {"timestamp servers in order",
         u"/tr http://a/ /p pw /tr http://b:8080/x app.exe",
         {"", "", "", "", "pw", {"http://a/", "http://b:8080/x"}, true}},
        {"trailing /tr takes an empty address", u"app.exe /tr", {"", "", "", "", "", {""}}},
        {"/TR is no option", u"/TR http://a/ app.exe", {"", "", "", "", "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKvSignSettings s = ParseOptions(u"prog " + c.Tail);
        EXPECT_EQ(s.PfxFile, c.Expected.PfxFile);
        EXPECT_EQ(s.Description, c.Expected.Description);
        EXPECT_EQ(s.Url, c.Expected.Url);
        EXPECT_EQ(s.Password, c.Expected.Password);
        // An option at the end of the line has an empty value. For /d that leaves the description
        // as it was, empty, but /tr appends to a list, so "app.exe /tr" yields one empty address
        // and not an empty list.
        EXPECT_EQ(s.TimestampServers, c.Expected.TimestampServers);
        EXPECT_EQ(s.PasswordGiven, c.Expected.PasswordGiven);
        // ParseOptions leaves FileToSign empty, whatever the line holds; the names it finds are in
        // FileNames.
        EXPECT_EQ(s.FileToSign, "");
    }
}

TEST(CommandLineOptions, CollectsTheTokenOptions) {
    struct Case {
        const char* Name;
        std::u16string Tail;
        // A PKCS#11 URI can carry a PIN, so the key is held in a SecureString like the password.
        SecureString TokenKey;
        std::string TokenModule, CertificateFile;
        std::vector<std::string> AdditionalCertificates;
        SecureString Password;
    } cases[] = {
        {"all token options",
         u"/k \"pkcs11:token=A B;object=k\" /km m.so /c s.crt /ac a.pem /p 1234 app.exe",
         "pkcs11:token=A B;object=k",
         "m.so",
         "s.crt",
         {"a.pem"},
         "1234"},
        {"/ac adds every file in order",
         u"/ac a.pem /ac b.p7b /k u app.exe",
         "u",
         "",
         "",
         {"a.pem", "b.p7b"},
         ""},
        {"repeated /k keeps the last", u"/k one /k two app.exe", "two", "", "", {}, ""},
        {"upper case is no option", u"/K u /KM m /C c /AC a app.exe", "", "", "", {}, ""},
        {"option values are examined too", u"/km /k u app.exe", "u", "/k", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKvSignSettings s = ParseOptions(u"prog " + c.Tail);
        EXPECT_EQ(s.TokenKey, c.TokenKey);
        EXPECT_EQ(s.TokenModule, c.TokenModule);
        EXPECT_EQ(s.CertificateFile, c.CertificateFile);
        // /ac appends, so its files stay in the order given, while a repeated /k overwrites the
        // earlier value.
        EXPECT_EQ(s.AdditionalCertificates, c.AdditionalCertificates);
        EXPECT_EQ(s.Password, c.Password);
    }
}

// /p is recorded even when empty; /pf keeps its argument and leaves the password to be read
// once the file is known; both together are recorded, to be refused.
TEST(CommandLineOptions, RecordsHowThePasswordIsGiven) {
    struct Case {
        const char* Name;
        std::u16string Tail;
        // The flags are kept apart from the texts because an empty password is a valid value: "/p
        // \"\"" and a line without /p both leave Password empty, and PasswordGiven tells them
        // apart.
        bool PasswordGiven;
        bool PasswordFileGiven;
        std::string PasswordFile;
        std::string Password;
    } cases[] = {
        {"empty /p", u"/p \"\" app.exe", true, false, "", ""},
        {"password file", u"/pf pw.txt app.exe", false, true, "pw.txt", ""},
        {"standard input", u"/pf - app.exe", false, true, "-", ""},
        {"/p and /pf", u"/pf - /p pw app.exe", true, true, "-", "pw"},
        {"/PF is no option", u"/PF pw.txt app.exe", false, false, "", ""},
        {"neither", u"app.exe", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKvSignSettings s = ParseOptions(u"prog " + c.Tail);
        EXPECT_EQ(s.PasswordGiven, c.PasswordGiven);
        EXPECT_EQ(s.PasswordFileGiven, c.PasswordFileGiven);
        EXPECT_EQ(s.PasswordFile, c.PasswordFile);
        EXPECT_EQ(std::string_view(s.Password), c.Password);
    }
}

// What ParseOptions did when it read each argument by its index (a new scan of the line from
// the start for every one): the reference that the one-pass reading must agree with.
TKvSignSettings ParseOptionsByIndex(TKvCommandLineText commandLine) {
    TKvSignSettings settings;
    const int count = ArgumentCount(commandLine);
    for (int i = 1; i <= count; ++i) {
        const std::string argument = ArgumentTextUtf8(commandLine, i);
        const std::string value = ArgumentTextUtf8(commandLine, i + 1);
        if (argument == "/tr") settings.TimestampServers.push_back(value);
        if (argument == "/p") settings.Password = value;
        if (argument == "/d") settings.Description = value;
        if (argument == "/f") settings.PfxFile = value;
        if (argument == "/du") settings.Url = value;
    }
    return settings;
}

TEST(CommandLineOptions, OnePassReadsWhatReadingByIndexRead) {
    std::vector<std::u16string> lines;
    for (const auto& c : TokenizerCases()) lines.push_back(u"prog " + c.Tail);
    // Random lines from option names, values, quotes, backslashes and blanks.
    const std::vector<std::u16string> pieces = {
        u"/d", u"/du", u"/f",   u"/p", u"/tr", u"/D",   u"x",      u"a b",
        u"\"", u"\\",  u"\\\"", u" ",  u"\t",  u"\"\"", u"\u00e9", u"\U0001F600"};
    uint32_t seed = 7;
    for (int line = 0; line < 300; ++line) {
        std::u16string text = u"prog";
        for (int n = 0; n < 12; ++n) {
            seed = seed * 1103515245 + 12345;
            text += (seed >> 16) % 3 == 0 ? u"" : u" ";
            text += pieces[(seed >> 8) % pieces.size()];
        }
        lines.push_back(text);
    }
    for (const auto& line : lines) {
        SCOPED_TRACE(Utf8(line));
        const std::vector<SecureString> arguments = SecureArgumentsUtf8(line);
        ASSERT_EQ(static_cast<int>(arguments.size()), ArgumentCount(line));
        for (size_t i = 0; i < arguments.size(); ++i)
            EXPECT_EQ(std::string(arguments[i]), ArgumentTextUtf8(line, static_cast<int>(i + 1)));
        const TKvSignSettings once = ParseOptions(line), byIndex = ParseOptionsByIndex(line);
        EXPECT_EQ(once.PfxFile, byIndex.PfxFile);
        EXPECT_EQ(once.Description, byIndex.Description);
        EXPECT_EQ(once.Url, byIndex.Url);
        EXPECT_EQ(once.Password, byIndex.Password);
        EXPECT_EQ(once.TimestampServers, byIndex.TimestampServers);
    }
    // Sixty thousand arguments are read in one pass over the line (reading each by its index
    // scanned the line sixty thousand times).
    std::u16string many = u"prog";
    for (int i = 0; i < 30000; ++i) many += u" /d \"d " + Utf8ToUtf16(std::to_string(i)) + u"\"";
    const std::vector<SecureString> arguments = SecureArgumentsUtf8(many);
    ASSERT_EQ(arguments.size(), 60000u);
    EXPECT_EQ(arguments.back(), "d 29999");
    EXPECT_EQ(ParseOptions(arguments).Description, "d 29999");
}

// The "argN: text" lines that TessaryInspect args prints, and its platform count.
struct ArgsView {
    std::vector<std::string> Args;
    // -1 means that no platform-count line was seen; a real count is 0 or more.
    int PlatformCount = -1;
};

// The text is taken from behind the first ": ", so an argument that holds ": " itself stays whole:
// "arg1: a: b" gives "a: b". An argument with a line break could not be read back this way. The 16
// below is the length of "platform-count: ".
ArgsView ParseArgsOutput(const std::string& out) {
    ArgsView view;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("arg", 0) == 0 && line.find(": ") != std::string::npos)
            view.Args.push_back(line.substr(line.find(": ") + 2));
        if (line.rfind("platform-count: ", 0) == 0) view.PlatformCount = std::stoi(line.substr(16));
    }
    return view;
}

// Arguments given as argv on Linux are rebuilt into a command line that reads back unchanged.
TEST(CommandLineTokenizer, LinuxArgvRoundTrip) {
    const std::vector<std::vector<std::string>> lists = {
        {"plain", "two words", "", "tab\there"},
        {"a\"b", "\\\"", "dir\\", "C:\\My Dir\\", "\\\\server\\share"},
        {"\"", "\"\"", "\\", "\\\\\"\\\\",
         "\x01"
         "ctl"},
        {"\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"},
        // POSIX names are bytes: those that are not UTF-8 come back as they were.
        {"caf\xe9", "\xff\xfe", "\xed\xa0\x80", "\xc3", "a\xc3\xa9\x80 b"},
    };
    for (const auto& list : lists) {
        std::string cmd = test::ShellQuote(test::TessaryInspectPath()) + " args";
        for (const auto& a : list) cmd += " " + test::ShellQuote(a);
        test::CommandResult r = test::Run(cmd);
        ASSERT_EQ(r.ExitCode, 0);
        // TessaryInspect lists its own command word as the first argument, so "args" stands before
        // the values under test.
        std::vector<std::string> expected = {"args"};
        expected.insert(expected.end(), list.begin(), list.end());
        EXPECT_EQ(ParseArgsOutput(r.Out).Args, expected);
    }
    // Only empty arguments: the platform count is 0, as for a line of "" on Windows.
    test::CommandResult r = test::Run(test::ShellQuote(test::TessaryInspectPath()) + " args '' ''");
    EXPECT_EQ(ParseArgsOutput(r.Out).PlatformCount, 1);  // "args" itself
}

// The same raw lines reach the tokenizer of the Windows build exactly, through CreateProcessW.
TEST(CommandLineTokenizer, WindowsBuildUnderWine) {
    std::string missing = test::WineMissing("TessaryInspect.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    for (const auto& c : TokenizerCases()) {
        SCOPED_TRACE(c.Name);
        test::CommandResult r =
            test::RunUnderWine("TessaryInspect.exe", "TessaryInspect.exe args " + Utf8(c.Tail));
        ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        ArgsView view = ParseArgsOutput(r.Out);
        std::vector<std::string> expected = {"args"};
        for (const auto& a : c.Args) expected.push_back(Utf8(a));
        EXPECT_EQ(view.Args, expected);
        // The row's count covers the tail alone; the word "args" in front of it is one more
        // argument that is not empty.
        EXPECT_EQ(view.PlatformCount, c.PlatformCount + 1);
    }
}

}  // namespace
}  // namespace tessary
