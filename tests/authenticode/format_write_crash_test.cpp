// The final write of cabinets, scripts and catalogs stopped at every step: the process killed
// just before the step (SIGKILL in a child), and a step that fails. The path holds the old file
// or the complete new one every time, and a failed write leaves nothing beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "authenticode/authenticode_signer.h"
#include "authenticode/table_update.h"
#include "authenticode_fixtures.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TempDir;

// Signs the file in place without timestamp or signing time, so that every run writes the same
// bytes; the observer sees each step of the final write.
void SignQuietly(const std::string& path, const TKvUpdateObserver& observe) {
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    TQoAuthenticodeSigner signer;
    signer.SetReplaceExistingSignature(true);
    signer.SetSigningTimeIncluded(false);
    if (observe) signer.SetUpdateObserver(observe);
    if (signer.OpenFile(path) != 0) throw std::runtime_error("open failed");
    if (!signer.AddAuthenticode(acSHA256)) throw std::runtime_error("digest failed");
    if (signer.AddSignature("crash", "https://e.com/", acSHA256, certificate.get(), true, false,
                            false) != 0)
        throw std::runtime_error("signature failed");
    signer.CloseFile(true);
}

// Runs the signing in a child killed just before step stopAt; true when the kill happened.
bool KilledAt(const std::string& path, int stopAt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int seen = 0;
        try {
            SignQuietly(path, [&](const TKvUpdateStep&) {
                if (seen++ == stopAt) ::kill(::getpid(), SIGKILL);
            });
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> Leftovers(const TempDir& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    return names;
}

struct Sample {
    std::string Name;
    ByteArray Old;
};

std::vector<Sample> Samples(const TempDir& work) {
    test::RequireTools({"gcab"});
    test::WriteTextFile(work / "m.txt", std::string(5000, 'm'));
    test::RunOk("cd " + test::ShellQuote(work.Path().string()) + " && gcab -c -z x.cab m.txt");
    test::RunOk(test::Python() + " " +
                test::ShellQuote(test::SourceDir() + "/tests/tools/make_catalog.py") + " " +
                test::ShellQuote(work / "x.cat") + " sha256 " + test::ShellQuote(work / "m.txt"));
    const std::string script = "Write-Host 'crash'\r\n";
    return {{"x.cab", ReadFile(work / "x.cab")},
            {"x.ps1", ByteArray(script.begin(), script.end())},
            {"x.cat", ReadFile(work / "x.cat")}};
}

TEST(FormatWriteCrash, AKillAtAnyStepLeavesTheOldOrTheNewFile) {
    TempDir work;
    for (const Sample& s : Samples(work)) {
        SCOPED_TRACE(s.Name);
        TempDir dir;
        const std::string path = dir / s.Name;
        test::WriteFile(path, s.Old);
        int steps = 0;
        SignQuietly(path, [&](const TKvUpdateStep&) { ++steps; });
        const ByteArray signedFile = ReadFile(path);
        ASSERT_NE(signedFile, s.Old);
        ASSERT_GE(steps, 4);
        for (int stop = 0; stop < steps; ++stop) {
            SCOPED_TRACE("killed before step " + std::to_string(stop));
            TempDir run;
            const std::string target = run / s.Name;
            test::WriteFile(target, s.Old);
            EXPECT_TRUE(KilledAt(target, stop));
            const ByteArray now = ReadFile(target);
            EXPECT_TRUE(now == s.Old || now == signedFile);
            // A run killed midway leaves at most its temporary file beside the target; the next
            // run signs all the same.
            EXPECT_LE(Leftovers(run, s.Name).size(), 1u);
            SignQuietly(target, {});
            EXPECT_EQ(ReadFile(target), signedFile);
        }
    }
}

TEST(FormatWriteCrash, AFailedStepLeavesTheFileAsItWasAndNothingBesideIt) {
    TempDir work;
    for (const Sample& s : Samples(work)) {
        SCOPED_TRACE(s.Name);
        for (const TKvUpdateStepKind failing : {usCreate, usWrite, usFlush, usRename}) {
            TempDir dir;
            const std::string path = dir / s.Name;
            test::WriteFile(path, s.Old);
            EXPECT_THROW(SignQuietly(path,
                                     [&](const TKvUpdateStep& step) {
                                         if (step.Kind == failing)
                                             throw std::runtime_error("disk full");
                                     }),
                         EQoWriteUndoneError);
            EXPECT_EQ(ReadFile(path), s.Old);
            EXPECT_TRUE(Leftovers(dir, s.Name).empty());
        }
    }
}

TEST(FormatWriteCrash, AFileChangedBeforeTheWriteIsNotWritten) {
    TempDir work;
    for (const Sample& s : Samples(work)) {
        SCOPED_TRACE(s.Name);
        TempDir dir;
        const std::string path = dir / s.Name;
        test::WriteFile(path, s.Old);
        ByteArray changed = s.Old;
        changed.push_back('\n');
        bool done = false;
        EXPECT_THROW(SignQuietly(path,
                                 [&](const TKvUpdateStep&) {
                                     if (!done) test::WriteFile(path, changed);
                                     done = true;
                                 }),
                     EQoFileChangedError);
        EXPECT_EQ(ReadFile(path), changed);
        EXPECT_TRUE(Leftovers(dir, s.Name).empty());
    }
}

}  // namespace
}  // namespace tessary
