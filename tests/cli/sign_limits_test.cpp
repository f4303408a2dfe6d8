// The edges of a signing run through the TessaryCMD binary: files too large for a certificate
// table, old tables of a gigabyte, file names that are not UTF-8 or as long as names get,
// addresses with characters outside ASCII, and a run that must never leave a core dump behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cli/signing_run_fixture.h"
#include "support/oracle_tools.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ReadFile;

// Runs a program to its end and reports its exit code and peak resident memory.
struct Measured {
    int ExitCode = -1;
    long PeakKiB = 0;
    std::string Out;
};

Measured RunMeasured(const std::vector<std::string>& words, const std::string& outFile) {
    const pid_t pid = test::Spawn(words, outFile);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const ByteArray out = ReadFile(outFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss,
            std::string(out.begin(), out.end())};
}

// The first bytes of a file that is too large to read whole in a test.
ByteArray Head(const std::string& path, size_t count) {
    ByteArray head(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

uint32_t LE32(const ByteArray& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}

TEST(SignLimits, AFileOfFourGiBIsRefusedAtOpenBeforeAnyTimestamp) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    for (const uint64_t size :
         {uint64_t{1} << 32, (uint64_t{1} << 32) + 4096, uint64_t{0xFFFFFFE1}}) {
        SCOPED_TRACE(size);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe", "huge.exe");
        std::filesystem::resize_file(file, size);  // sparse: no 4 GiB written
        const ByteArray head = Head(file, 65536);
        const auto modified = std::filesystem::last_write_time(file);
        CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, "Error : " + file +
                             " is too large to be signed: a signed file must stay below 4 GiB\n"
                             "Error : " +
                             file + " cannot open file for signing. Is it locked? - 00002414\n");
        EXPECT_TRUE(tsa.LogLines().empty());
        EXPECT_EQ(std::filesystem::file_size(file), size);
        EXPECT_EQ(std::filesystem::last_write_time(file), modified);
        EXPECT_EQ(Head(file, 65536), head);
        std::filesystem::remove(file);
    }
}

// A signed file whose certificate table has grown to a gigabyte (sparse, so that the test
// writes nothing of it): neither the signer nor TessaryInspect reads it into memory.
TEST(SignLimits, MemoryStaysBoundedWhateverTheOldTableSize) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "big-table.exe");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file)).ExitCode, 0);
    ByteArray bytes = ReadFile(file);
    const size_t directory = LE32(bytes, 60) + 168;  // PE32+
    const uint32_t tableOffset = LE32(bytes, directory);
    const uint64_t grown = bytes.size() + (uint64_t{1} << 30);
    const uint32_t tableSize = static_cast<uint32_t>(grown - tableOffset);
    for (int i = 0; i < 4; ++i)
        bytes[directory + 4 + i] = static_cast<uint8_t>(tableSize >> (8 * i));
    {
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(directory + 4));
        f.write(reinterpret_cast<const char*>(&bytes[directory + 4]), 4);
    }
    std::filesystem::resize_file(file, grown);
    const long limitKiB = 400 * 1024;  // far below the table's 1 GiB, sanitizers included

    const Measured inspected =
        RunMeasured({test::TessaryInspectPath(), "verify", file}, dir / "inspect.txt");
    EXPECT_EQ(inspected.ExitCode, 1) << inspected.Out;
    EXPECT_EQ(inspected.Out,
              "error: the certificate table or the signature in it is malformed (code 00002409)\n");
    EXPECT_LT(inspected.PeakKiB, limitKiB);

    const Measured signed_ = RunMeasured(
        {test::TessaryCmdPath(), "/f", id.Pfx, "/p", id.Password, "/tr", tsa.Url("/"), file},
        dir / "sign.txt");
    EXPECT_EQ(signed_.ExitCode, 0) << signed_.Out;
    EXPECT_LT(signed_.PeakKiB, limitKiB);
    EXPECT_LT(std::filesystem::file_size(file), uint64_t{1} << 20);
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
}

// POSIX names are bytes: one that is not UTF-8 names the file all the same.
TEST(SignLimits, AFileNameThatIsNotUtf8IsSigned) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "caf\xE9 \xFF\xC3.exe");
    CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
    // So does a PFX file named so.
    const std::string pfx = dir / "cl\xE9.pfx";
    std::filesystem::copy_file(id.Pfx, pfx);
    r = test::RunTessaryCmd({"/f", pfx, "/p", id.Password, "/tr", tsa.Url("/"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
}

// A name as long as the file system takes names (here 250 bytes) is signed: nothing the run
// writes is named after the file.
TEST(SignLimits, AFileNameOf250BytesIsSigned) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file =
        test::CopyPeFixture(dir, "hello64.exe", std::string(246, 'n') + ".exe");
    ASSERT_EQ(std::filesystem::path(file).filename().string().size(), 250u);
    const CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
}

// An address with characters outside ASCII is stored as the URI it maps to (RFC 3987): the
// IA5String holds only ASCII and names the same place.
TEST(SignLimits, AnInfoAddressOutsideAsciiIsPercentEncoded) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const std::string iri = "https://e.com/\xC4\x81/caf\xC3\xA9?q=\xE2\x82\xAC";
    const std::string uri = "https://e.com/%C4%81/caf%C3%A9?q=%E2%82%AC";
    CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file, "Tessary", iri));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    const ByteArray bytes = ReadFile(file);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), uri.begin(), uri.end()), bytes.end());
    EXPECT_EQ(test::InspectVerify(file).Fields["url"], uri);
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
}

// Kills a program with a signal that dumps core, from a folder where a core file may go, with
// the core size limit raised; returns whether the system reported a dump.
bool DumpedCore(const std::vector<std::string>& words, const std::string& folder,
                const std::function<void()>& waitUntilRunning) {
    const pid_t pid = test::Spawn(words, "/dev/null", [&] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
    });
    waitUntilRunning();
    ::kill(pid, SIGSEGV);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(SignLimits, NoCoreDumpWhileThePasswordAndKeyAreInMemory) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    std::filesystem::create_directory(dir / "control");
    const bool controlDumped = DumpedCore({"/bin/sleep", "60"}, dir / "control", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    if (!controlDumped)
        GTEST_SKIP() << test::kNotOnThisMachine << "this system writes no core dumps at all";

    std::filesystem::create_directory(dir / "run");
    test::TsaServerProcess slow({"--delay", "60"});
    const bool dumped = DumpedCore(
        {test::TessaryCmdPath(), "/f", id.Pfx, "/p", id.Password, "/tr", slow.Url("/"), file},
        dir / "run", [&] { test::WaitForRequest(slow); });
    EXPECT_FALSE(dumped);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "run"));
}

}  // namespace
}  // namespace tessary
