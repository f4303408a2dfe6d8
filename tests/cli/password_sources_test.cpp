// The PFX password from a file, from standard input (not echoed on a terminal) and from the
// environment: read as the first line, used to open the PFX, and never on the command line that
// other processes can see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/password_source.h"
#include "cli/signing_run_fixture.h"
#include "cli/tessary_cmd.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

using test::ChildOptions;
using test::ChildProcess;

// A source that hands out the text a few bytes at a time, counting what was asked of it.
TKvSecretByteSource Chunks(const std::string& text, size_t step) {
    auto offset = std::make_shared<size_t>(0);
    return [text, step, offset](uint8_t* buffer, size_t count) {
        const size_t n = std::min({step, count, text.size() - *offset});
        std::copy_n(text.data() + *offset, n, buffer);
        *offset += n;
        return n;
    };
}

TEST(PasswordSources, TheFirstLineWithoutItsEnding) {
    const std::string longest(kMaxPasswordLineBytes, 'x');
    struct Case {
        const char* Name;
        std::string Input;
        std::string Expected;
    } cases[] = {
        {"line feed", "pipeline secret\n", "pipeline secret"},
        {"carriage return and line feed", "pipeline secret\r\n", "pipeline secret"},
        {"no line ending", "pipeline secret", "pipeline secret"},
        {"later lines are not read", "first\nsecond\n", "first"},
        {"blanks are kept", "  both ends \t\n", "  both ends \t"},
        {"a carriage return inside stays", "a\rb\n", "a\rb"},
        {"byte-order mark", "\xEF\xBB\xBFpw\n", "pw"},
        {"empty source", "", ""},
        {"empty first line", "\nsecond", ""},
        {"UTF-8 passes unchanged", "p\xC3\xA4ss\n", "p\xC3\xA4ss"},
        {"the longest line", longest + "\r\n", longest},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(step) + " at a time");
            EXPECT_EQ(std::string_view(ReadSecretLine(Chunks(c.Input, step), "test")), c.Expected);
        }
    }
    for (const std::string& tooLong : {longest + "x", longest + "x\n", longest + "xx\r\n"}) {
        try {
            ReadSecretLine(Chunks(tooLong, 4096), "pw.txt");
            ADD_FAILURE() << "a line of " << tooLong.size() << " bytes was taken";
        } catch (const EQoPasswordSourceError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error, the password in pw.txt is longer than 65536 bytes");
        }
    }
}

// A signer whose PFX needs the password, a file to sign, and a server that never answers: a
// run that reaches the server has opened the PFX, and waits there while it is looked at.
class PasswordWays : public ::testing::Test {
  protected:
    static constexpr const char* kPassword = "pipeline secret 4711";

    void SetUp() override {
        FId = test::MakeIdentity(kPassword);
        FFile = test::CopyPeFixture(FDir, "hello64.exe");
        FPasswordFile = FDir / "password.txt";
        test::WriteTextFile(FPasswordFile, std::string(kPassword) + "\n");
    }
    std::vector<std::string> Argv(const std::vector<std::string>& options,
                                  const std::string& url) const {
        std::vector<std::string> argv = {test::TessaryCmdPath(), "/f", FId.Pfx, "/tr", url};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(FFile);
        return argv;
    }

    test::TempDir FDir;
    test::SigningIdentity FId;
    std::string FFile;
    std::string FPasswordFile;
};

TEST_F(PasswordWays, EachWayOpensThePfxAndOnlyPSharesThePassword) {
    struct Way {
        const char* Name;
        std::vector<std::string> Options;
        ChildOptions Child;
        bool OnCommandLine;
    };
    const std::vector<Way> ways = {
        // The way the others replace, to show that the look at the command line can see it.
        {"/p", {"/p", kPassword}, {}, true},
        {"/pf file", {"/pf", FPasswordFile}, {}, false},
        {"/pf - from a pipe", {"/pf", "-"}, {.Stdin = std::string(kPassword) + "\r\n"}, false},
        {"TESSARY_PASSWORD", {}, {.Environment = {{kPasswordVariable, kPassword}}}, false},
        {"/p wins over TESSARY_PASSWORD",
         {"/p", kPassword},
         {.Environment = {{kPasswordVariable, "wrong"}}},
         true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.Name);
        test::TsaServerProcess silent({"--mode", "no-answer"});
        ChildProcess run(Argv(way.Options, silent.Url("/")), way.Child);
        ASSERT_TRUE(run.WaitUntil([&] { return !silent.LogLines().empty(); }))
            << "no timestamp request, so the PFX was not opened:\n"
            << run.Output();
        const std::string commandLine = test::ProcessCommandLine(run.Pid());
        EXPECT_NE(commandLine.find(FFile), std::string::npos) << "not the signing run";
        EXPECT_EQ(commandLine.find(kPassword) != std::string::npos, way.OnCommandLine)
            << commandLine;
        // Nor does the environment keep it once it is read: TESSARY_PASSWORD is gone, its
        // value overwritten where the process was given it.
        std::ifstream environ("/proc/" + std::to_string(run.Pid()) + "/environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(environ)),
                                      std::istreambuf_iterator<char>());
        if (!environment.empty()) {
            EXPECT_EQ(environment.find(kPassword), std::string::npos) << way.Name;
            EXPECT_EQ(environment.find(std::string(kPasswordVariable) + "="), std::string::npos);
        }
        run.Signal(SIGKILL);
        run.Wait();
    }
}

TEST_F(PasswordWays, RefusedWays) {
    const std::string noServer = "http://127.0.0.1:9/";
    const std::string kBadPfx = "Error, cannot open PFX file (check your password!)\n";
    const std::string kWrong = "Error, the password is wrong for " + FId.Pfx;
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        ChildOptions Child;
        std::string Output;
    } cases[] = {
        {"/p and /pf",
         {"/p", kPassword, "/pf", FPasswordFile},
         {},
         std::string(kPasswordTwiceMessage) + "\n"},
        {"/pf - and /p",
         {"/pf", "-", "/p", kPassword},
         {.Stdin = kPassword},
         std::string(kPasswordTwiceMessage) + "\n"},
        {"a wrong TESSARY_PASSWORD",
         {},
         {.Environment = {{kPasswordVariable, "wrong"}}},
         kBadPfx + kWrong +
             " (it came from the environment variable TESSARY_PASSWORD; give the "
             "right one there or with /p)\n"},
        {"/pf takes the file's password, not TESSARY_PASSWORD's",
         {"/pf", FDir / "wrong.txt"},
         {.Environment = {{kPasswordVariable, kPassword}}},
         kBadPfx + kWrong + " (it came from the first line of the /pf file)\n"},
        {"empty standard input",
         {"/pf", "-"},
         {},
         kBadPfx + kWrong + " (it came from standard input, /pf -)\n"},
        {"a missing password file",
         {"/pf", FDir / "missing.txt"},
         {},
         "Cannot open file \"" + (FDir / "missing.txt") + "\". No such file or directory\n"},
    };
    test::WriteTextFile(FDir / "wrong.txt", "wrong\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ByteArray before = test::ReadFile(FFile);
        ChildProcess run(Argv(c.Options, noServer), c.Child);
        const int status = run.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(run.Output(), c.Output);
        EXPECT_EQ(test::ReadFile(FFile), before);
    }
}

// The Windows build reads the password the same ways: a file, a pipe on standard input and the
// environment as Windows hands it over.
TEST_F(PasswordWays, WindowsBuildUnderWine) {
    const std::string missing = test::WineMissing("TessaryCMD.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TsaServerProcess tsa;
    struct Way {
        const char* Name;
        std::string Options;
        std::string ShellPrefix;
    } ways[] = {
        {"/pf file", "/pf \"" + test::WinePath(FPasswordFile) + "\"", ""},
        {"/pf - from a pipe", "/pf -", "printf '%s\\r\\n' " + test::ShellQuote(kPassword) + " | "},
        {"TESSARY_PASSWORD", "",
         std::string(kPasswordVariable) + "=" + test::ShellQuote(kPassword) + " "},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.Name);
        const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "wine.exe");
        const std::string line = "TessaryCMD.exe /f \"" + test::WinePath(FId.Pfx) + "\" " +
                                 way.Options + " /tr " + tsa.Url("/") + " \"" +
                                 test::WinePath(file) + "\"";
        const test::CommandResult r = test::RunUnderWine("TessaryCMD.exe", line, way.ShellPrefix);
        EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        EXPECT_EQ(test::InspectVerify(file).Fields["signature"], "ok");
    }
}

// What a terminal shows while "/pf -" reads from it: nothing of the password, and its echo
// back afterwards, also when the run is interrupted at the prompt.
class TerminalInput : public PasswordWays {
  protected:
    void SetUp() override {
        PasswordWays::SetUp();
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(FMaster, 0);
        ASSERT_EQ(::grantpt(FMaster), 0);
        ASSERT_EQ(::unlockpt(FMaster), 0);
        FSlave = ::open(::ptsname(FMaster), O_RDWR | O_NOCTTY);
        ASSERT_GE(FSlave, 0);
        ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (FSlave >= 0) ::close(FSlave);
        if (FMaster >= 0) ::close(FMaster);
    }
    bool Echoes() const {
        struct termios t {};
        return ::tcgetattr(FSlave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // What the terminal has shown so far.
    std::string Screen() {
        std::string shown;
        char buffer[256];
        for (ssize_t n; (n = ::read(FMaster, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(n));
        return shown;
    }

    int FMaster = -1;
    int FSlave = -1;
};

TEST_F(TerminalInput, TypedPasswordIsNotShown) {
    ASSERT_TRUE(Echoes());
    test::TsaServerProcess silent({"--mode", "no-answer"});
    ChildProcess run(Argv({"/pf", "-"}, silent.Url("/")), {.StdinFd = FSlave});
    ASSERT_TRUE(run.WaitUntil([&] { return !Echoes(); })) << run.Output();
    const std::string typed = std::string(kPassword) + "\n";
    ASSERT_EQ(::write(FMaster, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(run.WaitUntil([&] { return !silent.LogLines().empty(); })) << run.Output();
    EXPECT_TRUE(Echoes()) << "the terminal's echo was not given back";
    EXPECT_EQ(Screen().find("4711"), std::string::npos);
    run.Signal(SIGKILL);
    run.Wait();
}

TEST_F(TerminalInput, EchoComesBackWhenInterruptedAtThePrompt) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ChildProcess run(Argv({"/pf", "-"}, "http://127.0.0.1:9/"), {.StdinFd = FSlave});
        ASSERT_TRUE(run.WaitUntil([&] { return !Echoes(); })) << run.Output();
        run.Signal(signal);
        const int status = run.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(Echoes());
    }
}

}  // namespace
}  // namespace tessary
