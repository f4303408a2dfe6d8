#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/test_support.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;

TEST(Platform, FileExistsMeansARegularFileAfterLinks) {
    test::TempDir dir;
    test::WriteTextFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        const char* Name;
        bool Expected;
    } cases[] = {{"file", true},         {"folder", false},
                 {"link-to-file", true}, {"link-to-folder", false},
                 {"dangling", false},    {"missing", false}};
    for (const auto& c : cases) EXPECT_EQ(platform::FileExists(dir / c.Name), c.Expected) << c.Name;
}

TEST(Platform, FileStreamsReadWriteSeekAndTruncate) {
    test::TempDir dir;
    EXPECT_THROW(platform::OpenFileStream(dir / "missing", platform::fmOpenRead),
                 platform::EPlatformError);
    {
        auto s = platform::OpenFileStream(dir / "f", platform::fmCreate);
        s->WriteBytes(ByteArray{1, 2, 3, 4, 5, 6});
        EXPECT_EQ(s->Size(), 6);
        s->SetSize(4);
        EXPECT_EQ(s->Size(), 4);
        EXPECT_EQ(s->Position(), 4);
        s->SetPosition(1);
        EXPECT_EQ(s->ReadBytes(10), (ByteArray{2, 3, 4}));
        EXPECT_EQ(s->Seek(-1, soEnd), 3);
    }
    EXPECT_EQ(test::ReadFile(dir / "f"), (ByteArray{1, 2, 3, 4}));
    auto r = platform::OpenFileStream(dir / "f", platform::fmOpenRead);
    EXPECT_THROW(r->WriteBytes(ByteArray{9}), platform::EPlatformError);
}

// While a file is open for writing no other process may open it; readers share with readers.
TEST(Platform, OpenFilesDenyOtherWriters) {
    test::TempDir dir;
    const std::string path = dir / "image.exe";
    fs::copy_file(test::BuiltFixture("pe/hello32.exe"), path);
    const std::string inspect =
        test::ShellQuote(test::TessaryInspectPath()) + " checksum " + test::ShellQuote(path);
    using platform::fmOpenRead, platform::fmOpenReadWrite;
    {
        auto writer = platform::OpenFileStream(path, fmOpenReadWrite);
        EXPECT_THROW(platform::OpenFileStream(path, fmOpenReadWrite), platform::EPlatformError);
        EXPECT_THROW(platform::OpenFileStream(path, fmOpenRead), platform::EPlatformError);
        test::CommandResult r = test::Run(inspect);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out,
                  "error: the file cannot be opened: it is missing, a folder or not readable (code "
                  "00002402)\n");
    }
    {
        auto reader = platform::OpenFileStream(path, fmOpenRead);
        EXPECT_NO_THROW(platform::OpenFileStream(path, fmOpenRead));
        EXPECT_THROW(platform::OpenFileStream(path, fmOpenReadWrite), platform::EPlatformError);
        EXPECT_EQ(test::Run(inspect).ExitCode, 0);
        EXPECT_EQ(test::Run(test::Python() +
                            " -c 'import fcntl,sys; "
                            "fcntl.lockf(open(sys.argv[1],\"r+\"), "
                            "fcntl.LOCK_EX|fcntl.LOCK_NB)' " +
                            test::ShellQuote(path))
                      .ExitCode,
                  1);
    }
    EXPECT_EQ(test::Run(inspect).ExitCode, 0);
}

// What tells that a file changed: its state through the handle and through the path agree,
// and move with a write, a size change, a new link and a rename over the path.
TEST(Platform, FileStatesTellTheFileAndItsChanges) {
    test::TempDir dir;
    const std::string path = dir / "f";
    test::WriteFile(path, ByteArray{1, 2, 3});
    auto file = platform::OpenFileStream(path, platform::fmOpenReadWrite);
    const platform::TKvFileState opened = file->State();
    EXPECT_EQ(platform::PathState(path), opened);
    EXPECT_TRUE(opened.Regular);
    EXPECT_EQ(opened.Size, 3);
    EXPECT_EQ(opened.Owner, platform::EffectiveUser());
    EXPECT_FALSE(platform::PathState(dir / "missing"));

    // Flush puts what was written on the disk; what it changes is the file's to report.
    file->SetPosition(3);
    file->WriteBytes(ByteArray{4});
    file->Flush();
    const platform::TKvFileState written = file->State();
    EXPECT_EQ(written.Size, 4);
    EXPECT_TRUE(written.SameFile(opened));
    EXPECT_NE(written, opened);
    // A second name changes the file's change time but not its data.
    fs::create_hard_link(path, dir / "g");
    const platform::TKvFileState linked = file->State();
    EXPECT_EQ(linked.ModifiedNs, written.ModifiedNs);
    EXPECT_NE(linked, written);
    // Another file renamed over the path: the handle keeps the old one.
    test::WriteFile(dir / "h", ByteArray{1, 2, 3, 4});
    fs::rename(dir / "h", path);
    EXPECT_TRUE(file->State().SameFile(opened));
    EXPECT_FALSE(platform::PathState(path)->SameFile(opened));
}

TEST(Platform, NewFilesRemovalAndFolderFlushes) {
    test::TempDir dir;
    const std::string path = dir / "journal";
    {
        auto created = platform::CreateNewFile(path);
        created->WriteBytes(ByteArray{7, 8});
        created->Flush();
        // Other writers are denied as for any open file.
        EXPECT_THROW(platform::OpenFileStream(path, platform::fmOpenReadWrite),
                     platform::EPlatformError);
    }
    EXPECT_EQ(test::ReadFile(path), (ByteArray{7, 8}));
    // An existing name, or a link at it (even a dangling one), is never taken over.
    EXPECT_THROW(platform::CreateNewFile(path), platform::EPlatformError);
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_THROW(platform::CreateNewFile(dir / "link"), platform::EPlatformError);
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_FALSE(platform::PathState(dir / "link"));
    const auto link = platform::PathState(dir / "link", false);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->Regular);

    EXPECT_NO_THROW(platform::FlushDirectoryOf(path));
    EXPECT_TRUE(platform::RemoveFile(path));
    EXPECT_FALSE(platform::RemoveFile(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_THROW(platform::FlushDirectoryOf(dir / "missing-folder/x"), platform::EPlatformError);
}

// After DisableCoreDumps no core file can be had, whatever limit is asked for later.
TEST(Platform, CoreDumpsCanBeTurnedOff) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::DisableCoreDumps();
        struct rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        const bool limited = limit.rlim_cur == 0 && limit.rlim_max == 0;
        ::_exit(limited && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Deferrals held by two threads: a termination request that comes meanwhile waits for the last
// of them to go, whichever thread it reached and whichever thread lets go.
TEST(Platform, InterruptsWaitForTheLastDeferralOfTheProcess) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        auto first = std::make_unique<platform::TQoInterruptDeferral>();
        std::unique_ptr<platform::TQoInterruptDeferral> second;
        std::thread([&] { second = std::make_unique<platform::TQoInterruptDeferral>(); }).join();
        ::kill(::getpid(), SIGTERM);
        platform::SleepMs(50);
        std::thread([&] { first.reset(); }).join();
        platform::SleepMs(50);
        if (::write(pipeEnds[1], "alive", 5) != 5) ::_exit(2);
        second.reset();
        ::_exit(3);  // not reached: the request takes effect above
    }
    ::close(pipeEnds[1]);
    char got[8] = {};
    const ssize_t n = ::read(pipeEnds[0], got, sizeof got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "alive");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(Platform, ClockAndRandomness) {
    const double unixNow = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    EXPECT_NEAR(platform::NowUtc(), unixNow, 5.0 / 86400);
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_NEAR(platform::NowLocal() - platform::NowUtc(), local.tm_gmtoff / 86400.0, 5.0 / 86400);
    uint64_t tick = platform::TickCountMs(), counter = platform::PerformanceCounter();
    EXPECT_GE(platform::TickCountMs(), tick);
    EXPECT_GT(platform::PerformanceCounter(), counter);
    ByteArray a(32), b(32);
    ASSERT_TRUE(platform::OsRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(platform::OsRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tessary
