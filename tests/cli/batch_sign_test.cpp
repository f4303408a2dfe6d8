// Signing many files in one run through the TessaryCMD binary: which arguments are files, the
// counts and the line of each file that fails, one key load for all (PFX and token), two names
// of one file, a kill in the middle of a batch, and Windows patterns under Wine; every signed
// file is checked by osslsigncode and TessaryInspect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_signing.h"
#include "cli/file_list.h"
#include "cli/files_to_sign.h"
#include "cli/signing_run_fixture.h"
#include "cli/tessary_cmd.h"
#include "support/test_support.h"
#include "support/token_fixtures.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"
#include "util/text.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

// Splits captured output at LF and drops a CR before it, so the Windows build's lines under Wine
// compare equal to the Linux ones. "a\r\n\r\nb\n" gives "a", "" and "b": blank lines in between
// stay, and the final line ending adds no empty entry, so the last element is the last line
// printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The files of the "Signed: FILE" lines, sorted, with the other lines in their order.
struct SplitOutput {
    std::vector<std::string> SignedFiles;
    std::vector<std::string> Others;
};
SplitOutput Split(const std::string& text) {
    SplitOutput split;
    for (std::string& line : Lines(text)) {
        if (line.rfind("Signed: ", 0) == 0)
            split.SignedFiles.push_back(line.substr(8));
        else
            split.Others.push_back(std::move(line));
    }
    std::sort(split.SignedFiles.begin(), split.SignedFiles.end());
    return split;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Which arguments are files to sign. The first rows are the command lines of one file whose
// meaning must not change (options after the file, option words as values, trailing and
// upper-case options, quoted paths); the others name several.
TEST(BatchCommandLine, FileArgumentsAreTheTrailingRun) {
    // Tail is the text after the program name; Files is what FileNames must hold, in order. In
    // "/tc 8 b.exe c.exe" the 8 belongs to /tc, so the run starts after it. In "a.exe b.exe /d"
    // the last word is an option word, so it stands alone and the two names before it are not
    // taken.
    struct Case {
        const char* Name;
        std::u16string Tail;
        std::vector<std::string> Files;
    } cases[] = {
        {"options, then the file", u"/f a.pfx /p pw /d \"My App\" app.exe", {"app.exe"}},
        {"/d takes /p as its value", u"/d /p x app.exe", {"app.exe"}},
        {"file not last", u"app.exe /f a.pfx", {"a.pfx"}},
        {"trailing /d", u"app.exe /d", {"/d"}},
        {"trailing upper-case /D", u"app.exe /D", {"/D"}},
        {"upper-case /D and its word are passed over", u"/D desc app.exe", {"app.exe"}},
        {"/TR is no option, but passed over", u"/TR http://a/ app.exe", {"app.exe"}},
        {"help words are passed over", u"/? a.exe --help b.exe -h c.exe", {"c.exe"}},
        {"quoted path with blanks", u"/p pw \"C:\\My Dir\\app 1.exe\"", {"C:\\My Dir\\app 1.exe"}},
        {"quoted folder ending in a backslash",
         u"/p pw \"C:\\My Dir\\\" next",
         {"C:\\My Dir\" next"}},
        {"a lone password is the one name", u"/p secret", {"secret"}},
        {"nothing", u"", {}},
        {"three files", u"/f a.pfx /p pw a.exe b.dll c.exe", {"a.exe", "b.dll", "c.exe"}},
        {"files only", u"a.exe b.exe", {"a.exe", "b.exe"}},
        {"absolute POSIX paths are files",
         u"/p x /home/u/a.exe /b.exe",
         {"/home/u/a.exe", "/b.exe"}},
        {"a value ends the run", u"/tc 8 b.exe c.exe", {"b.exe", "c.exe"}},
        {"an option word last is a file alone", u"a.exe b.exe /d", {"/d"}},
        {"a list may end the line", u"/f a.pfx /fl list.txt", {}},
        {"a list and files", u"/fl list.txt a.exe b.exe", {"a.exe", "b.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TKvSignSettings s = ParseOptions(u"prog " + c.Tail);
        std::vector<std::string> files(s.FileNames.begin(), s.FileNames.end());
        EXPECT_EQ(files, c.Files);
    }
    // Repeating /fl adds a list and keeps the order given, while repeating /tc replaces the value.
    // The value stays text here; ParseTimestampConcurrency turns it into a number.
    const TKvSignSettings s = ParseOptions(u"prog /fl a.txt /tc 16 /fl b.txt /tc 8 x.exe");
    EXPECT_EQ(s.FileLists, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(s.TimestampConcurrency, "8");
}

// The text has to be a whole decimal number: a sign, a blank, a letter behind it or no text gives
// nullopt instead of a partial reading such as 4 from "4x". A leading zero does not mean octal, so
// "08" is 8. 0 and 65 are the nearest values outside the range.
TEST(BatchCommandLine, TimestampConcurrencyIsOneToSixtyFour) {
    const std::map<std::string, std::optional<int>> cases = {{"1", 1},
                                                             {"4", 4},
                                                             {"64", 64},
                                                             {"08", 8},
                                                             {"0", std::nullopt},
                                                             {"65", std::nullopt},
                                                             {"", std::nullopt},
                                                             {"-1", std::nullopt},
                                                             {"4x", std::nullopt},
                                                             {" 4", std::nullopt},
                                                             {"100", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseTimestampConcurrency(text), expected) << text;
}

// Lines holding nothing but blanks are dropped, yet blanks around a path are kept, since a file
// name may have them. A CR belongs to the line ending just when LF follows it, so "a\rb\n" is one
// name. A byte-order mark at the start is not part of the first path.
TEST(BatchFileList, OnePathALine) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<std::string> Paths;
    } cases[] = {
        {"LF", "a.exe\nb.dll\n", {"a.exe", "b.dll"}},
        {"CR LF, blank lines, no final ending",
         "a.exe\r\n\r\n  \t\r\nC:\\x y\\b.dll",
         {"a.exe", "C:\\x y\\b.dll"}},
        {"byte-order mark", "\xEF\xBB\xBF\xC3\xA9.exe\n", {"\xC3\xA9.exe"}},
        {"blanks inside a path stay", " lead.exe\ntrail.exe \n", {" lead.exe", "trail.exe "}},
        {"a lone CR is part of the name", "a\rb\n", {"a\rb"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ParseFileList(
                      ByteView(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size())),
                  c.Paths);
    }
    // The length is passed because a string built from the literal alone would end at the NUL: six
    // bytes of "a.exe\n", the NUL and "b\n" make 9. The valid first line does not save the list;
    // the whole parse throws.
    const std::string withNul("a.exe\n\0b\n", 9);
    EXPECT_THROW(
        ParseFileList(ByteView(reinterpret_cast<const uint8_t*>(withNul.data()), withNul.size())),
        EQoFileListError);
}

// Copies of the mingw-built images, each with an overlay of its own size, so that the files
// differ in size and digest.
std::vector<std::string> MakePeFiles(const test::TempDir& dir, int count) {
    const std::vector<std::string> fixtures = {"hello64.exe", "hello32.exe", "library64.dll",
                                               "library32.dll"};
    std::vector<ByteArray> images;
    for (const auto& f : fixtures) images.push_back(test::ReadFile(test::BuiltFixture("pe/" + f)));
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        ByteArray bytes = images[i % images.size()];
        // 1237 and 40000 share no factor, so the lengths do not repeat while i is below 40000:
        // file 0 has no overlay, file 1 has 1237 bytes, file 33 has 40821 - 40000 = 821. Copies of
        // one image therefore differ in size.
        const size_t overlay = static_cast<size_t>(i) * 1237 % 40000;
        for (size_t k = 0; k < overlay; ++k) bytes.push_back(static_cast<uint8_t>(k * 31 + i));
        const std::string& name = fixtures[i % fixtures.size()];
        // The index makes the name unique within one call and the extension stays: i = 5 gives
        // "f5-hello32.exe". A second call on the same folder starts at f0 again and writes to the
        // same names.
        files.push_back(dir / ("f" + std::to_string(i) + "-" + name));
        test::WriteFile(files.back(), bytes);
    }
    return files;
}

// osslsigncode and TessaryInspect accept the file as signed once by id with the local TSA's
// timestamp.
void ExpectSigned(const std::string& file, const std::string& rootCertificate,
                  const std::string& tsaCa, const std::string& signer = "") {
    const CommandResult ossl =
        test::Run("osslsigncode verify -in " + ShellQuote(file) + " -CAfile " +
                  ShellQuote(rootCertificate) + " -TSA-CAfile " + ShellQuote(tsaCa) + " 2>&1");
    EXPECT_EQ(ossl.ExitCode, 0) << file << "\n" << ossl.Out;
    EXPECT_NE(ossl.Out.find("Succeeded"), std::string::npos) << file << "\n" << ossl.Out;
    test::InspectVerdict v = test::InspectVerify(file);
    EXPECT_EQ(v.ExitCode, 0) << file << "\n" << v.Out;
    // One signature is required even of a file that went through two runs, as in the kill test:
    // signing again has to replace the earlier signature, not add a second one.
    EXPECT_EQ(v.Fields["signatures"], "1") << file;
    EXPECT_EQ(v.Fields["signature"], "ok") << file;
    EXPECT_NE(v.Fields["timestamp"], "none") << file;
    EXPECT_EQ(v.Fields["checksum"], "ok") << file;
    if (!signer.empty()) {
        EXPECT_EQ(v.Fields["signer"], signer) << file;
    }
}

// The lines a run over that file alone gives (the oracle for a failing file's lines in a batch).
std::vector<std::string> SingleRunLines(const std::vector<std::string>& options,
                                        const std::string& file) {
    std::vector<std::string> args = options;
    args.push_back(file);
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    return Lines(r.Out);
}

TEST(BatchSign, TwoHundredFilesInOneRunOneMissingOneNotPe) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    std::vector<std::string> files = MakePeFiles(dir, 198);
    const std::string notPe = dir / "readme.txt";
    test::WriteTextFile(notPe, "MZ but no image at all, just text that must stay as it is\n");
    const std::string missing = dir / "gone.exe";
    files.insert(files.begin() + 57, missing);
    files.insert(files.begin() + 150, notPe);
    std::map<std::string, ByteArray> before;
    for (const auto& f : files)
        if (f != missing) before[f] = test::ReadFile(f);

    // The first 120 on the command line, the rest in a list with CR LF endings.
    const std::vector<std::string> options = {"/f", id.Pfx,  "/p",  id.Password,
                                              "/d", "Batch", "/tr", tsa.Url("/")};
    std::string list;
    for (size_t i = 120; i < files.size(); ++i) list += files[i] + "\r\n";
    test::WriteTextFile(dir / "list.txt", list);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"/fl", dir / "list.txt"});
    args.insert(args.end(), files.begin(), files.begin() + 120);
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Out;

    // The two lines of the two files (the non-PE one exactly as a run over it alone gives it;
    // it is copied first, as that run does not change it either), then the counts.
    const std::string notPeCopy = dir / "copy-of-readme.txt";
    std::filesystem::copy_file(notPe, notPeCopy);
    std::vector<std::string> expected = {"Error : " + missing + " does not exist"};
    for (std::string line : SingleRunLines(options, notPeCopy)) {
        line.replace(line.find(notPeCopy), notPeCopy.size(), notPe);
        expected.push_back(line);
    }
    // One "Signed: FILE" line for each file signed, and the failures' lines.
    const SplitOutput split = Split(r.Out);
    std::vector<std::string> signedFiles;
    for (const auto& f : files)
        if (f != missing && f != notPe) signedFiles.push_back(f);
    EXPECT_EQ(split.SignedFiles, Sorted(signedFiles));
    ASSERT_EQ(split.Others.size(), 4u) << r.Out;
    std::vector<std::string> errors(split.Others.begin(), split.Others.end() - 1);
    // The missing file's line comes first, its non-PE one's two lines in their order.
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(split.Others.back(), "Signed 198 of 200 files; 2 failed.");

    EXPECT_EQ(test::ReadFile(notPe), before[notPe]);
    EXPECT_EQ(tsa.LogLines().size(), 198u);
    for (const auto& f : files) {
        if (f == missing || f == notPe) continue;
        SCOPED_TRACE(f);
        EXPECT_NE(test::ReadFile(f), before[f]);
        ExpectSigned(f, id.Certificate, tsa.FixtureDir() + "/ca.crt");
    }
}

TEST(BatchSign, ABadTimestampConcurrencyOrListStopsBeforeAnyFile) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::vector<std::string> files = MakePeFiles(dir, 2);
    const ByteArray first = test::ReadFile(files[0]);
    test::WriteFile(dir / "nul.txt", ByteArray{'a', 0, 'b', '\n'});
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        std::string Line;
    } cases[] = {
        {"/tc 0",
         {"/tc", "0"},
         "Error, /tc takes the number of timestamp requests at a time, from 1 to 64"},
        {"/tc 65",
         {"/tc", "65"},
         "Error, /tc takes the number of timestamp requests at a time, from 1 to 64"},
        {"a list with a NUL byte",
         {"/fl", dir / "nul.txt"},
         "Error, cannot use the file list \"" + (dir / "nul.txt") +
             "\": it holds a NUL byte, which no path does"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"/f",        id.Pfx, "/p",
                                         id.Password, "/tr",  test::RefusingUrl()};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), files.begin(), files.end());
        const CommandResult r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, c.Line + "\n");
        EXPECT_EQ(test::ReadFile(files[0]), first);
    }
    // A wrong password: the key's one line, no count, no file touched.
    const CommandResult r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", "wrong", "/tr", test::RefusingUrl(), files[0], files[1]});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out,
              "Error, cannot open PFX file (check your password!)\nError, the password is "
              "wrong for " +
                  id.Pfx + "\n");
    EXPECT_EQ(test::ReadFile(files[0]), first);
}

TEST(BatchSign, TwoNamesOfOneFileSignItOnce) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "app.exe");
    std::filesystem::create_hard_link(file, dir / "hard.exe");
    std::filesystem::create_symlink(file, dir / "soft.exe");
    const std::string other = test::CopyPeFixture(dir, "library64.dll", "lib.dll");
    std::string args;
    for (const std::string& a : {std::string("/f"), id.Pfx, std::string("/p"), id.Password,
                                 std::string("/tr"), tsa.Url("/")})
        args += " " + ShellQuote(a);
    // The same path twice, a relative and an absolute name, a hard link, a symbolic link.
    const CommandResult r = test::Run(
        "cd " + ShellQuote(dir.Path().string()) + " && " + ShellQuote(test::TessaryCmdPath()) +
        args + " app.exe ./app.exe " + ShellQuote(file) + " hard.exe soft.exe lib.dll app.exe");
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(Split(r.Out).SignedFiles, (std::vector<std::string>{"app.exe", "lib.dll"}));
    EXPECT_EQ(Split(r.Out).Others, (std::vector<std::string>{"Signed 2 of 2 files; 0 failed."}));
    EXPECT_EQ(tsa.LogLines().size(), 2u);
    ExpectSigned(file, id.Certificate, tsa.FixtureDir() + "/ca.crt");
    ExpectSigned(other, id.Certificate, tsa.FixtureDir() + "/ca.crt");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "soft.exe"));
    EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);
}

// A run killed at two moments (while the first requests wait, and after files were written):
// every file is as it was or, once TessaryInspect completed an interrupted final write, signed
// and valid; the same run again signs them all.
TEST(BatchSign, KillNineMidBatchLeavesEveryFileWholeAndARerunSignsThemAll) {
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    for (size_t killAfterRequests : {1u, 14u}) {
        SCOPED_TRACE(killAfterRequests);
        test::TempDir dir;
        test::TsaServerProcess slow({"--delay", "0.4"});
        const std::vector<std::string> files = MakePeFiles(dir, 40);
        std::map<std::string, ByteArray> before;
        for (const auto& f : files) before[f] = test::ReadFile(f);
        // Spawn gets the program path as the first element, while RunTessaryCmd takes the
        // arguments alone, which is why the rerun below starts at begin() + 1.
        std::vector<std::string> args = {
            test::TessaryCmdPath(), "/f", id.Pfx, "/p", id.Password, "/tr", slow.Url("/")};
        args.insert(args.end(), files.begin(), files.end());
        const pid_t pid = test::Spawn(args, dir / "out.txt");
        // The wait is bounded: if the server has not logged enough requests after 60 seconds, the
        // loop ends, the kill is sent anyway and the checks below decide. Polling every 5 ms lets
        // the kill land soon after the wanted request.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (slow.LogLines().size() < killAfterRequests &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run that ended by itself before the signal shows a normal exit here, and the round
        // would not have tested an interruption. waitpid also ensures that the process is gone
        // before its files are read.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;

        int untouched = 0, signedFiles = 0;
        for (const auto& f : files) {
            // A file has two permitted states: the same bytes as before, or a signature that both
            // verifiers accept. A half-written file differs from its old bytes, so it goes on to
            // ExpectSigned and fails there.
            if (test::ReadFile(f) == before[f]) {
                ++untouched;
                continue;
            }
            SCOPED_TRACE(f);
            ++signedFiles;
            ExpectSigned(f, id.Certificate, slow.FixtureDir() + "/ca.crt");
        }
        // An untouched file shows that the kill came inside the batch. After a single logged
        // request no file need have been written yet, so signed files are demanded just in the
        // round with 14.
        EXPECT_GT(untouched, 0);
        if (killAfterRequests > 1) {
            EXPECT_GT(signedFiles, 0);
        }

        std::vector<std::string> again(args.begin() + 1, args.end());
        const CommandResult r = test::RunTessaryCmd(again);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        // Files signed by the killed run are signed again and counted, so the rerun must report 40
        // and not the remainder.
        EXPECT_EQ(Lines(r.Out).back(), "Signed 40 of 40 files; 0 failed.");
        for (const auto& f : files) ExpectSigned(f, id.Certificate, slow.FixtureDir() + "/ca.crt");
    }
}

// A server that answers the first request with 503 and Retry-After: 2 is left alone that long
// (longer than the usual first pause of 1 s), and the file it refused is signed after all.
TEST(BatchSign, RetryAfterOfABusyServerIsWaitedFor) {
    test::TempDir dir;
    test::TsaServerProcess busy({"--sequence", "http503", "--retry-after", "2"});
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::vector<std::string> files = MakePeFiles(dir, 3);
    std::vector<std::string> args = {"/f", id.Pfx, "/p", id.Password, "/tr", busy.Url("/")};
    args.insert(args.end(), files.begin(), files.end());
    const auto start = std::chrono::steady_clock::now();
    const CommandResult r = test::RunTessaryCmd(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    // In a run of several files the line names the file it was about.
    const SplitOutput split = Split(r.Out);
    EXPECT_EQ(split.SignedFiles, Sorted(files));
    ASSERT_EQ(split.Others.size(), 2u) << r.Out;
    const std::string failed = "Timestamp server " + busy.Url("/") + " failed for ";
    const std::string& first = split.Others[0];
    EXPECT_EQ(first.rfind(failed, 0), 0u) << first;
    const std::string named = first.substr(failed.size(), first.rfind(": ") - failed.size());
    EXPECT_NE(std::find(files.begin(), files.end(), named), files.end()) << first;
    EXPECT_TRUE(first.ends_with(": HTTP status 503")) << first;
    EXPECT_EQ(split.Others[1], "Signed 3 of 3 files; 0 failed.");
    EXPECT_GE(seconds, 1.8);
    EXPECT_EQ(busy.LogLines().size(), 4u);
    for (const auto& f : files) ExpectSigned(f, id.Certificate, busy.FixtureDir() + "/ca.crt");
}

// The lines of out that name both the file and the server.
size_t LinesNaming(const std::string& out, const std::string& file, const std::string& server) {
    size_t n = 0;
    for (const std::string& line : Lines(out))
        if (line.find(file) != std::string::npos && line.find(server) != std::string::npos) ++n;
    return n;
}

// A server that takes connections and never answers, 100 files, the default /tc and /tt: the
// run learns from the first files that it is down instead of waiting it out for every file,
// and each file still gets its line naming itself and the server.
TEST(BatchSign, AServerThatNeverAnswersIsAskedForTheFirstFilesOnly) {
    test::TempDir dir;
    test::TsaServerProcess dead({"--mode", "no-answer", "--idle-timeout", "600"});
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::vector<std::string> files = MakePeFiles(dir, 100);
    std::map<std::string, ByteArray> before;
    for (const auto& f : files) before[f] = test::ReadFile(f);
    std::vector<std::string> args = {"/f", id.Pfx, "/p", id.Password, "/tr", dead.Url("/")};
    args.insert(args.end(), files.begin(), files.end());
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Lines(r.Out).back(), "Signed 0 of 100 files; 100 failed.");
    for (const auto& f : files) {
        EXPECT_GE(LinesNaming(r.Out, f, dead.Url("/")), 1u) << f << "\n" << r.Out;
        EXPECT_EQ(test::ReadFile(f), before[f]) << f;
    }
    // One request for each file that was in flight before the server was found down.
    EXPECT_LE(dead.LogLines().size(), static_cast<size_t>(kDefaultTimestampConcurrency) * 2)
        << r.Out;
    // The long wait is announced once.
    EXPECT_NE(r.Out.find("Waiting for an answer from timestamp server " + dead.Url("/") + "\n"),
              std::string::npos);
}

// With a healthy second server every file is signed, and the dead one was asked for the first
// few files only.
TEST(BatchSign, ASecondServerSignsWhatADeadFirstOneCannot) {
    test::TempDir dir;
    test::TsaServerProcess dead({"--mode", "no-answer", "--idle-timeout", "600"});
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::vector<std::string> files = MakePeFiles(dir, 100);
    std::vector<std::string> args = {"/f", id.Pfx, "/p",          id.Password, "/tt",
                                     "10", "/tr",  dead.Url("/"), "/tr",       good.Url("/")};
    args.insert(args.end(), files.begin(), files.end());
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(Lines(r.Out).back(), "Signed 100 of 100 files; 0 failed.");
    EXPECT_LE(dead.LogLines().size(), static_cast<size_t>(kDefaultTimestampConcurrency) * 2);
    EXPECT_EQ(good.LogLines().size(), 100u);
    for (size_t i = 0; i < files.size(); i += 9)
        ExpectSigned(files[i], id.Certificate, good.FixtureDir() + "/ca.crt");
}

// A server that takes 8 requests in any second for its first 20 seconds and answers the rest
// 429 with Retry-After: 1: every file of 200 is signed, and once it has said so the run keeps
// to its pace: in any second the server sees at most what it allows and the requests already
// under way when it turned one away (a run speeds up again after a quiet while, and may
// overshoot by so much before it hears).
TEST(BatchSign, AThrottlingServerSlowsTheWholeRun) {
    test::TempDir dir;
    constexpr int kAllowed = 8;
    constexpr double kLimitedSeconds = 20;
    test::TsaServerProcess limited({"--rate-limit", std::to_string(kAllowed),
                                    "--rate-limit-seconds", "20", "--retry-after", "1"});
    const test::SigningIdentity id = test::MakeIdentity("batch pw");
    const std::vector<std::string> files = MakePeFiles(dir, 200);
    std::vector<std::string> args = {"/f", id.Pfx, "/p", id.Password, "/tr", limited.Url("/")};
    args.insert(args.end(), files.begin(), files.end());
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(Lines(r.Out).back(), "Signed 200 of 200 files; 0 failed.");

    std::vector<double> arrivals;
    size_t turnedAway = 0;
    double firstTurnedAway = -1;
    for (const auto& fields : limited.LogLines()) {
        arrivals.push_back(std::stod(fields.at(6)));
        if (fields.at(5) != "limited") continue;
        ++turnedAway;
        if (firstTurnedAway < 0) firstTurnedAway = arrivals.back();
    }
    EXPECT_LE(turnedAway, 12u) << r.Out;
    std::sort(arrivals.begin(), arrivals.end());
    // Every second that begins once the first Retry-After is over and ends while the limit
    // holds.
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (firstTurnedAway < 0 || arrivals[i] < firstTurnedAway + 1.5 ||
            arrivals[i] + 1 > kLimitedSeconds)
            continue;
        const auto end = std::upper_bound(arrivals.begin() + i, arrivals.end(), arrivals[i] + 1);
        EXPECT_LE(end - (arrivals.begin() + i), kAllowed + kDefaultTimestampConcurrency)
            << "in the second from " << arrivals[i];
    }
    for (size_t i = 0; i < files.size(); i += 17)
        ExpectSigned(files[i], id.Certificate, limited.FixtureDir() + "/ca.crt");
}

#define SKIP_WITHOUT_SOFTHSM()                                                       \
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty()) \
    GTEST_SKIP() << missing

TEST(BatchSign, TokenKeyOneLoginForTwentyFiles) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", test::TokenFixture("rsa2048.key"), "codesign", "01");
    store.WriteCertificate("Release", test::TokenFixture("rsa2048.der"), "codesign", "01");
    const std::vector<std::string> files = MakePeFiles(dir, 20);
    std::vector<std::string> args = {"/k",  "pkcs11:token=Release;object=codesign",
                                     "/km", test::SoftHsmStore::Module(),
                                     "/p",  "1234",
                                     "/ac", test::TokenFixture("int.crt"),
                                     "/tc", "8",
                                     "/tr", tsa.Url("/")};
    args.insert(args.end(), files.begin(), files.end());
    CommandResult r = test::RunTessaryCmd(args, store.Env());
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(Split(r.Out).SignedFiles, Sorted(files));
    EXPECT_EQ(Split(r.Out).Others, (std::vector<std::string>{"Signed 20 of 20 files; 0 failed."}));
    for (const auto& f : files)
        ExpectSigned(f, test::TokenFixture("root.crt"), tsa.FixtureDir() + "/ca.crt",
                     "CN=Tessary Token Signer 2048, O=Tessary Tests");

    // The test module counts its calls: one login, one signature per file, over one session
    // shared by every worker.
    const std::string config = test::WriteTestModuleConfig(dir, 2048);
    const std::vector<std::string> more = MakePeFiles(dir, 12);
    args = {"/k",  "pkcs11:token=TestToken",
            "/km", test::TestModulePath(),
            "/p",  "1234",
            "/ac", test::TokenFixture("int.crt"),
            "/tr", tsa.Url("/")};
    args.insert(args.end(), more.begin(), more.end());
    r = test::RunTessaryCmd(args, "env TESSARY_TEST_P11_CONFIG=" + ShellQuote(config) + " ");
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    const std::vector<std::string> calls = test::TestModuleLog(dir);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Login 1"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Sign"), 12);
    // Each signature's two calls follow each other: the workers take turns on the session.
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("C_SignInit", 0) == 0) {
            EXPECT_EQ(calls.at(i + 1), "C_Sign") << i;
        }
    for (const auto& f : more)
        ExpectSigned(f, test::TokenFixture("root.crt"), tsa.FixtureDir() + "/ca.crt");
}

TEST(BatchSign, WindowsPatternsUnderWine) {
    TESSARY_SKIP_WITHOUT_WINE("TessaryCMD.exe");
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("wine pw");
    const std::string b = test::CopyPeFixture(dir, "hello32.exe", "b.exe");
    const std::string a = test::CopyPeFixture(dir, "hello64.exe", "a.exe");
    const std::string dll = test::CopyPeFixture(dir, "library64.dll", "c.dll");
    std::filesystem::create_directories(dir.Path() / "folder.exe");
    const ByteArray dllBefore = test::ReadFile(dll);
    const std::string folder = test::WinePath(dir.Path().string());
    const std::string line = "TessaryCMD.exe /f \"" + test::WinePath(id.Pfx) +
                             "\" /p \"wine pw\" /tr " + tsa.Url("/") + " \"" + folder +
                             "\\*.exe\" \"" + folder + "\\*.none\"";
    const CommandResult r = test::RunUnderWine("TessaryCMD.exe", line);
    EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
    EXPECT_EQ(Split(r.Out).Others,
              (std::vector<std::string>{"Error : " + folder + "\\*.none matches no file",
                                        "Signed 2 of 3 files; 1 failed."}))
        << r.Out;
    EXPECT_EQ(Split(r.Out).SignedFiles.size(), 2u) << r.Out;
    ExpectSigned(a, id.Certificate, tsa.FixtureDir() + "/ca.crt");
    ExpectSigned(b, id.Certificate, tsa.FixtureDir() + "/ca.crt");
    EXPECT_EQ(test::ReadFile(dll), dllBefore);
    EXPECT_EQ(tsa.LogLines().size(), 2u);
}

}  // namespace
}  // namespace tessary
