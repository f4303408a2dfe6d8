// A file that changes while TessaryCMD waits for its timestamp: appended to, rewritten with the
// same length, truncated, replaced by a rename, or deleted. Each time the run ends with exit
// code 1 and a line saying that the file changed, writes nothing, and loses nothing of what
// the other program did.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "authenticode/signing_journal.h"
#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::WriteFile;

struct BackgroundRun {
    pid_t Pid = -1;
    std::string OutFile;
};

test::CommandResult Finish(const BackgroundRun& run) {
    int status = 0;
    ::waitpid(run.Pid, &status, 0);
    const ByteArray out = ReadFile(run.OutFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()), ""};
}

TEST(SignRace, AFileThatChangesDuringTheTimestampWaitIsNotWritten) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string unsigned_ = test::CopyPeFixture(dir, "hello64.exe", "unsigned.exe");
    const std::string signed_ = test::CopyPeFixture(dir, "hello32.exe", "signed.exe");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, good.Url("/"), signed_)).ExitCode, 0);
    const std::map<std::string, ByteArray> originals = {{unsigned_, ReadFile(unsigned_)},
                                                        {signed_, ReadFile(signed_)}};

    // What another program does meanwhile; returns what the path must hold afterwards
    // (nothing: the path must not exist).
    struct Race {
        const char* Name;
        std::function<std::optional<ByteArray>(const std::string& path, const ByteArray& old)> Act;
    } races[] = {
        {"data appended",
         [](const std::string& path, const ByteArray& old) -> std::optional<ByteArray> {
             ByteArray longer = old;
             longer.insert(longer.end(), 4096, 0xA5);
             std::ofstream(path, std::ios::binary | std::ios::app)
                 .write(reinterpret_cast<const char*>(longer.data() + old.size()), 4096);
             return longer;
         }},
        {"rewritten with the same length",
         [](const std::string& path, const ByteArray& old) -> std::optional<ByteArray> {
             ByteArray changed = old;
             changed[0x400] ^= 0xFF;
             std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(0x400);
             f.put(static_cast<char>(changed[0x400]));
             return changed;
         }},
        {"truncated",
         [](const std::string& path, const ByteArray& old) -> std::optional<ByteArray> {
             std::filesystem::resize_file(path, old.size() / 2);
             return ByteArray(old.begin(), old.begin() + static_cast<ptrdiff_t>(old.size() / 2));
         }},
        {"replaced by a rename",
         [](const std::string& path, const ByteArray& old) -> std::optional<ByteArray> {
             ByteArray other = old;
             other.push_back(0x01);
             WriteFile(path + ".new", other);
             std::filesystem::rename(path + ".new", path);
             return other;
         }},
        {"deleted",
         [](const std::string& path, const ByteArray&) -> std::optional<ByteArray> {
             std::filesystem::remove(path);
             return std::nullopt;
         }},
    };
    for (const auto& race : races) {
        for (const auto& [original, bytes] : originals) {
            SCOPED_TRACE(std::string(race.Name) + " on " + original);
            const std::string path = dir / "target.exe";
            WriteFile(path, bytes);
            test::TsaServerProcess slow({"--delay", "1"});
            const BackgroundRun run{test::Spawn({test::TessaryCmdPath(), "/f", id.Pfx, "/p",
                                                 id.Password, "/tr", slow.Url("/"), path},
                                                dir / "out.txt"),
                                    dir / "out.txt"};
            test::WaitForRequest(slow);
            const std::string journal = SigningJournalPathOf(path);
            const std::optional<ByteArray> expected = race.Act(path, bytes);
            const test::CommandResult r = Finish(run);
            EXPECT_EQ(r.ExitCode, 1) << r.Out;
            EXPECT_EQ(r.Out, "Error : " + path + " changed while it was being signed\nError : " +
                                 path + " 00002404\n");
            if (expected) {
                EXPECT_EQ(ReadFile(path), *expected);
            } else {
                EXPECT_FALSE(std::filesystem::exists(path));
            }
            EXPECT_FALSE(std::filesystem::exists(journal));
            std::filesystem::remove(path);
        }
    }
    // The same server without the other program: the file is signed.
    const std::string path = dir / "target.exe";
    WriteFile(path, originals.at(unsigned_));
    test::TsaServerProcess slow({"--delay", "1"});
    const test::CommandResult r = test::RunTessaryCmd(test::SignArgs(id, slow.Url("/"), path));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(test::OsslsigncodeVerify(path, id, slow.FixtureDir() + "/ca.crt").ExitCode, 0);
}

}  // namespace
}  // namespace tessary
