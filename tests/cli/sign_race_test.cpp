// A file that changes while TessaryCMD waits for its timestamp: appended to, rewritten with the
// same length, truncated, replaced by a rename, or deleted. Each time the run ends with exit
// code 1 and a line saying that the file changed, writes nothing, and loses nothing of what
// the other program did.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// A started process and the file its output goes to. Finish needs both, and with the default Pid
// of -1 waitpid would wait for just any child.
struct BackgroundRun {
    pid_t Pid = -1;
    std::string OutFile;
};

// Blocks until the process ends and only then reads its output, which is complete by that time. A
// run ended by a signal gives -1, so it can't pass for exit code 1. Call it once per run, since
// the wait reaps the child.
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

// Another program acts on the file by its path the moment the first write of the final write
// into it is done (played by a preloaded library, so that it happens there every time): the
// file cut to half, appended to, replaced by a rename, or deleted. A run never ends with exit
// code 0 unless the path then holds the complete signed file; otherwise it says so in a line
// and ends with exit code 1.
TEST(SignRace, AFileChangedDuringTheFinalWriteIsNeverReportedSigned) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string path =
        std::filesystem::weakly_canonical(std::filesystem::path(dir / "target.exe")).string();
    const std::string shim = test::BinaryDir() + "/tests/write_fault_shim.so";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan && *asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    const ByteArray unsignedFile = ReadFile(test::BuiltFixture("pe/hello64.exe"));
    WriteFile(path, ReadFile(test::BuiltFixture("pe/hello32.exe")));
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, good.Url("/"), path)).ExitCode, 0);
    const ByteArray signedFile = ReadFile(path);
    std::map<std::string, int> exitCodes;
    for (const char* action : {"truncate", "append", "rename", "delete"}) {
        for (const auto& [name, original] :
             {std::pair{"unsigned", unsignedFile}, std::pair{"signed", signedFile}}) {
            for (int run = 0; run < 50; ++run) {
                SCOPED_TRACE(std::string(action) + " on the " + name + " file, run " +
                             std::to_string(run));
                std::filesystem::remove(path);
                WriteFile(path, original);
                const test::CommandResult r = test::RunTessaryCmd(
                    test::SignArgs(id, good.Url("/"), path),
                    "env LD_PRELOAD=" + test::ShellQuote(shim) + " ASAN_OPTIONS=" + asanOptions +
                        " TESSARY_FAULT_FILE=" + test::ShellQuote(path) +
                        " TESSARY_RACE_ACTION=" + action + " ");
                ++exitCodes[std::string(action) + " " + name + " " + std::to_string(r.ExitCode)];
                if (r.ExitCode == 0) {
                    const test::InspectVerdict v = test::InspectVerify(path);
                    ASSERT_EQ(v.ExitCode, 0) << r.Out << v.Out;
                    ASSERT_EQ(v.Fields.at("signatures"), "1") << v.Out;
                    continue;
                }
                ASSERT_EQ(r.ExitCode, 1) << r.Out;
                ASSERT_NE(r.Out.find("Error : " + path +
                                     " was changed by another program while it was being "
                                     "written ("),
                          std::string::npos)
                    << r.Out;
                ASSERT_EQ(r.Out.substr(r.Out.rfind("Error : ")), "Error : " + path + " 0000241A\n")
                    << r.Out;
            }
        }
    }
    // An append that the cut of a longer old table takes off again leaves the complete file;
    // every other race is caught.
    for (const auto& [key, count] : exitCodes) {
        if (key.rfind("append signed", 0) == 0) continue;
        EXPECT_EQ(key.back(), '1') << key << ": " << count;
    }
}

}  // namespace
}  // namespace tessary
