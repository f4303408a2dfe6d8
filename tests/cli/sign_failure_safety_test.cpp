// A signing run that fails or is interrupted at any moment before its final write leaves the
// file byte-identical, an old signature included; so does a final write that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "authenticode/signing_journal.h"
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
    const pid_t pid = test::Spawn(words, "/dev/null");
    test::WaitForRequest(server);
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

// TessaryCMD with writes into the file failing with EIO, as a failing disk makes them: write
// number `at` into the file fails, and with `persist` every write, cut and flush after it.
CommandResult RunWithFailingWrites(const std::vector<std::string>& args, const std::string& file,
                                   int at, bool persist, const std::string& race = "") {
    const std::string shim = test::BinaryDir() + "/tests/write_fault_shim.so";
    // A sanitizer build lets the preloaded library come before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan && *asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    return test::RunTessaryCmd(
        args, "env LD_PRELOAD=" + test::ShellQuote(shim) + " ASAN_OPTIONS=" + asanOptions +
                  " TESSARY_FAULT_FILE=" + test::ShellQuote(file) + " TESSARY_FAULT_AT=" +
                  std::to_string(at) + " TESSARY_FAULT_PERSIST=" + (persist ? "1" : "0") +
                  (race.empty() ? "" : " TESSARY_RACE_ACTION=" + race) + " ");
}

TEST(SignFailureSafety, AWriteThatFailsOnceIsUndone) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const auto& file : TargetFiles(dir, id, good)) {
        // The tail, then the header words (an unsigned file); over the old table and the
        // header words, then the cut (a signed one, whose new table is shorter).
        for (int at : {0, 1}) {
            SCOPED_TRACE(file + " failing at write " + std::to_string(at));
            const ByteArray before = ReadFile(file);
            CommandResult r = RunWithFailingWrites(test::SignArgs(id, good.Url("/"), file, "", ""),
                                                   file, at, false);
            EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
            // The reason, and the code of a write that was undone.
            EXPECT_EQ(r.Out, "Error : " + file +
                                 " could not be written (Stream write error: Input/output "
                                 "error); it was put back as it was\nError : " +
                                 file + " 00002419\n");
            EXPECT_EQ(ReadFile(file), before);
            EXPECT_FALSE(std::filesystem::exists(SigningJournalPathOf(file)));
        }
    }
}

// Ctrl+C or a termination request that comes in during the final write lets it end, and the
// run then says what the file is and ends with exit code 1: signed, or (when the write failed
// and was undone) as it was.
TEST(SignFailureSafety, AnInterruptDuringTheFinalWriteSaysWhatTheFileIs) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const char* signal : {"sigint", "sigterm"}) {
        for (const auto& file : TargetFiles(dir, id, good)) {
            SCOPED_TRACE(file + " " + signal);
            const std::string canonical = std::filesystem::weakly_canonical(file).string();
            const ByteArray before = ReadFile(file);
            // The signal at the first write, and no write failing.
            CommandResult r = RunWithFailingWrites(test::SignArgs(id, good.Url("/"), canonical),
                                                   canonical, 1000, false, signal);
            EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
            EXPECT_EQ(r.Out,
                      "Error : " + canonical + " the run was interrupted; the file is signed\n");
            EXPECT_EQ(test::OsslsigncodeVerify(file, id, good.FixtureDir() + "/ca.crt").ExitCode,
                      0);
            // The signal at the first write, and the second write failing: undone.
            test::WriteFile(file, before);
            r = RunWithFailingWrites(test::SignArgs(id, good.Url("/"), canonical), canonical, 1,
                                     false, signal);
            EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
            EXPECT_EQ(LastLine(r.Out),
                      "Error : " + canonical + " the run was interrupted; the file is as it was")
                << r.Out;
            EXPECT_EQ(ReadFile(file), before);
        }
    }
}

// The write fails, and so does every attempt to put the old bytes back: the run says the file
// is not as it was (never the code of a file left as it was), the journal stays, and the next
// run completes the signing from it.
TEST(SignFailureSafety, AFailedRestoreIsSaidSoAndTheNextRunCompletesTheSigning) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const auto& file : TargetFiles(dir, id, good)) {
        SCOPED_TRACE(file);
        const ByteArray before = ReadFile(file);
        CommandResult r =
            RunWithFailingWrites(test::SignArgs(id, good.Url("/"), file, "", ""), file, 1, true);
        EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
        EXPECT_EQ(LastLine(r.Out), "Error : " + file + " 00002417") << r.Out;
        EXPECT_NE(r.Out.find("Error : " + file +
                             " could not be put back as it was after a failed write (Stream "
                             "write error: Input/output error); the next run on this file "
                             "completes the signing\n"),
                  std::string::npos)
            << r.Out;
        EXPECT_NE(ReadFile(file), before);
        const std::string journal = SigningJournalPathOf(file);
        EXPECT_TRUE(std::filesystem::exists(journal));
        // A run whose key fails completes nothing: the half-written file and its journal wait
        // for a run that can sign.
        const ByteArray halfWritten = ReadFile(file), journalBytes = ReadFile(journal);
        r = test::RunTessaryCmd({"/f", id.Pfx, "/p", "wrong", "/tr", good.Url("/"), file});
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out,
                  "Error, cannot open PFX file (check your password!)\nError, the password is "
                  "wrong for " +
                      id.Pfx + "\n");
        EXPECT_EQ(ReadFile(file), halfWritten);
        EXPECT_EQ(ReadFile(journal), journalBytes);

        const test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.Fields.at("recovery"), "an interrupted signing was completed") << v.Out;
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_EQ(test::OsslsigncodeVerify(file, id, good.FixtureDir() + "/ca.crt").ExitCode, 0);
    }
}

// Something that is not a journal of ours already has the journal's name (here a folder): it
// is left alone with a line that says why, and the file is not touched.
TEST(SignFailureSafety, AJournalThatCannotBeWrittenLeavesTheFileAsItWas) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const auto& file : TargetFiles(dir, id, good)) {
        SCOPED_TRACE(file);
        const std::string journal = SigningJournalPathOf(file);
        std::filesystem::create_directory(journal);
        test::WriteFile(journal + "/kept", ByteArray{1});
        const ByteArray before = ReadFile(file);
        CommandResult r = test::RunTessaryCmd(test::SignArgs(id, good.Url("/"), file));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, "Error : " + file + " an interrupted signing could not be completed: \"" +
                             journal +
                             "\" stands where the file's journal belongs but is not a regular "
                             "file (a link, say), so it was left alone: remove it and run "
                             "again\nError : " +
                             file + " cannot open file for signing. Is it locked? - 00002402\n")
            << r.Out;
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_EQ(ReadFile(journal + "/kept"), ByteArray{1});
        std::filesystem::remove_all(journal);
    }
}

// A journal that an earlier version left beside the file (under the file's name with its own
// suffix) may describe a half-written file: neither signing nor verify writes the file while it
// is there, and both say what to do.
TEST(SignFailureSafety, AnEarlierVersionsJournalBesideTheFileKeepsItUnwritten) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const auto& file : TargetFiles(dir, id, good)) {
        SCOPED_TRACE(file);
        const std::string journal = file + ".tessary-journal";
        test::WriteFile(journal, ByteArray{7, 7, 7});
        const ByteArray before = ReadFile(file);
        CommandResult r = test::RunTessaryCmd(test::SignArgs(id, good.Url("/"), file));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Out.find(" an interrupted signing could not be completed: \"" + journal +
                             "\" is the journal of a final write that an earlier version"),
                  std::string::npos)
            << r.Out;
        CommandResult v = test::Run(test::ShellQuote(test::TessaryInspectPath()) + " verify " +
                                    test::ShellQuote(file));
        EXPECT_NE(v.Out.find("recovery: failed: \"" + journal + "\""), std::string::npos) << v.Out;
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_EQ(ReadFile(journal), (ByteArray{7, 7, 7}));
        std::filesystem::remove(journal);
        EXPECT_EQ(test::RunTessaryCmd(test::SignArgs(id, good.Url("/"), file)).ExitCode, 0);
    }
}

}  // namespace
}  // namespace tessary
