// A signing run that fails or is interrupted at any moment before its final write leaves the
// file byte-identical, an old signature included; so does a final write that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "cli/timestamp_handler.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ReadFile;

// A file without and one with a signature of ours, to run a failing signing over.
std::vector<std::string> TargetFiles(const test::TempDir& dir, const test::SigningIdentity& id,
                                     test::TsaServerProcess& tsa) {
    const std::string unsigned_ = test::CopyPeFixture(dir, "hello64.exe", "unsigned.exe");
    const std::string signed_ = test::CopyPeFixture(dir, "hello32.exe", "signed.exe");
    CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), signed_));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    return {unsigned_, signed_};
}

std::string LastLine(const std::string& out) {
    if (out.empty()) return "";
    const size_t end = out.back() == '\n' ? out.size() - 1 : out.size();
    const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

TEST(SignFailureSafety, EveryServerFaultLeavesTheFileAsItWas) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::vector<std::string> files = TargetFiles(dir, id, good);
    // The modes of the local server; each gets the same file twice, unsigned and signed.
    const std::vector<std::string> modes = {
        "refuse", "http500",          "http404",      "content-type", "empty",     "garbage",
        "reject", "granted-no-token", "wrong-digest", "wrong-nonce",  "huge-body", "drop-mid-body",
        "reset",
    };
    for (const auto& mode : modes) {
        test::TsaServerProcess faulty({"--mode", mode});
        for (const auto& file : files) {
            SCOPED_TRACE(mode + " on " + file);
            const ByteArray before = ReadFile(file);
            CommandResult r = test::RunTessaryCmd(
                {"/f", id.Pfx, "/p", id.Password, "/tr", faulty.Url("/"), file});
            EXPECT_EQ(r.ExitCode, 1) << r.Out;
            EXPECT_EQ(LastLine(r.Out), "Error : " + file + " 00002418") << r.Out;
            EXPECT_EQ(ReadFile(file), before);
        }
    }
}

TEST(SignFailureSafety, AServerThatNeverAnswersEndsInBoundedTime) {
    test::TempDir dir;
    test::TsaServerProcess silent({"--mode", "no-answer"});
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const ByteArray before = ReadFile(file);
    // Three attempts of at most one minute each, with the pauses between them.
    CommandResult r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", id.Password, "/tr", silent.Url("/"), file}, "timeout 240 ");
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    EXPECT_EQ(LastLine(r.Out), "Error : " + file + " 00002418") << r.Out;
    EXPECT_EQ(ReadFile(file), before);
}

// The same server with the limits put in through the transport seam: the request goes out three
// times, each attempt ends at the exchange limit, and the handler pauses between them as it
// does for any transport failure. Quick where the run above waits out the real minutes.
TEST(SignFailureSafety, AServerThatNeverAnswersIsAskedThreeTimesWithinTheLimits) {
    test::TsaServerProcess silent({"--mode", "no-answer"});
    TQoTimestampHandler handler({silent.Url("/")});
    handler.SetTransport(HttpTimestampTransport(1000, 1000));
    std::vector<uint32_t> pauses;
    handler.SetSleep([&pauses](uint32_t ms) { pauses.push_back(ms); });
    ByteArray reply;
    bool succeeded = true;
    testing::internal::CaptureStdout();
    handler.RequestTimestamp(ByteArray(32, 0x5A), reply, succeeded);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1000, 2000}));
    size_t timeouts = 0;
    for (size_t at = 0;
         (at = out.find("failed: receiving failed: timed out", at)) != std::string::npos; ++at)
        ++timeouts;
    EXPECT_EQ(timeouts, 3u) << out;
    // The server logs each request once it has read it, which may come after the client gave up.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (silent.LogLines().size() < 3 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(silent.LogLines().size(), 3u);
}

// Starts TessaryCMD, waits until its request has reached the server, then sends the signal.
int RunAndSignalDuringTheWait(const std::vector<std::string>& args,
                              const test::TsaServerProcess& server, int signal) {
    std::vector<std::string> words = {test::TessaryCmdPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
        (void)devnull;
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.LogLines().empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(server.LogLines().empty()) << "the request never reached the server";
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(SignFailureSafety, InterruptsDuringTheTimestampWaitChangeNothing) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::vector<std::string> files = TargetFiles(dir, id, good);
    for (int signal : {SIGKILL, SIGINT, SIGTERM}) {
        for (const auto& file : files) {
            SCOPED_TRACE(std::to_string(signal) + " on " + file);
            test::TsaServerProcess silent({"--mode", "no-answer"});
            const ByteArray before = ReadFile(file);
            const int status = RunAndSignalDuringTheWait(
                {"/f", id.Pfx, "/p", id.Password, "/tr", silent.Url("/"), file}, silent, signal);
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(ReadFile(file), before);
        }
    }
}

TEST(SignFailureSafety, AFailedFinalWriteLeavesTheFileAsItWas) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const auto& file : TargetFiles(dir, id, good)) {
        SCOPED_TRACE(file);
        const ByteArray before = ReadFile(file);
        // A file size limit (in 512-byte blocks) just above the file as it is; the long
        // description makes the new table kilobytes larger than any old one.
        const size_t blocks = (before.size() + 511) / 512;
        CommandResult r = test::RunTessaryCmd(
            test::SignArgs(id, good.Url("/"), file, std::string(3000, 'd'), "https://e.com/"),
            "ulimit -f " + std::to_string(blocks) + "; ");
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_EQ(LastLine(r.Out).rfind("Error : " + file + " ", 0), 0u) << r.Out;
        EXPECT_EQ(ReadFile(file), before);
    }
}

}  // namespace
}  // namespace tessary
