// The final write stopped at every step: the process killed (SIGKILL in a child process just
// before the step), and the disk as a power cut may leave it (the writes since the last flush
// of each file kept, dropped or torn). Each time the path holds the old file, the new signed
// file, or a state that the next run (TessaryInspect, TessaryCMD, or the recovery at open)
// turns into one of them; a file that was touched at all always ends as the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "authenticode/authenticode_signer.h"
#include "authenticode/journaled_update.h"
#include "authenticode/signing_journal.h"
#include "authenticode_fixtures.h"
#include "platform/platform.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct RecordedStep {
    TKvUpdateStepKind Kind = usWrite;
    TKvUpdateTarget Target = utFile;
    int64_t Offset = 0;
    ByteArray Data;
    int64_t Size = 0;
};

RecordedStep Record(const TKvUpdateStep& step) {
    return {step.Kind, step.Target, step.Offset, ByteArray(step.Data.begin(), step.Data.end()),
            step.Size};
}

// A signer holding a new signature for the file, timestamped by the test TSA, with nothing
// written yet: what a signing run has in hand just before its final write.
void PrepareSigning(TQoAuthenticodeSigner& signer, const std::string& path, const TempDir& work,
                    const TQoX509Certificate& certificate) {
    signer.SetReplaceExistingSignature(true);
    signer.SetOnTimestampNeeded(test::TsaHandler(work));
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    ASSERT_EQ(
        signer.AddSignature("crash", "https://e.com/", acSHA256, &certificate, true, true, true),
        0);
}

void PutLE32(ByteArray& b, int64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(static_cast<size_t>(at) + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The file a journal's write leaves: the image with the new header words, then the tail.
ByteArray AfterJournal(const ByteArray& old, const TKvSigningJournal& j) {
    ByteArray file(old.begin(), old.begin() + j.Base);
    PutLE32(file, int64_t{j.HeaderOffset} + 88, j.Checksum);
    PutLE32(file, int64_t{j.HeaderOffset} + 152 + j.Delta64bit, j.TableOffset);
    PutLE32(file, int64_t{j.HeaderOffset} + 156 + j.Delta64bit, j.TableSize);
    file.insert(file.end(), j.Tail.begin(), j.Tail.end());
    return file;
}

// Writes a step down a pipe: kind, target, offset, size, data length, data.
void SendStep(int fd, const TKvUpdateStep& step) {
    const int64_t head[5] = {step.Kind, step.Target, step.Offset, step.Size,
                             static_cast<int64_t>(step.Data.size())};
    ByteArray message(reinterpret_cast<const uint8_t*>(head),
                      reinterpret_cast<const uint8_t*>(head) + sizeof head);
    message.insert(message.end(), step.Data.begin(), step.Data.end());
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
        if (n <= 0) ::_exit(4);
        done += static_cast<size_t>(n);
    }
}

std::vector<RecordedStep> ReceiveSteps(int fd) {
    ByteArray all;
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.insert(all.end(), buffer, buffer + n);
    std::vector<RecordedStep> steps;
    size_t at = 0;
    while (at + 40 <= all.size()) {
        int64_t head[5];
        std::memcpy(head, all.data() + at, sizeof head);
        at += sizeof head;
        RecordedStep step{static_cast<TKvUpdateStepKind>(head[0]),
                          static_cast<TKvUpdateTarget>(head[1]), head[2],
                          ByteArray(all.begin() + static_cast<ptrdiff_t>(at),
                                    all.begin() + static_cast<ptrdiff_t>(at + head[4])),
                          head[3]};
        at += static_cast<size_t>(head[4]);
        steps.push_back(std::move(step));
    }
    return steps;
}

struct ChildRun {
    bool Killed = false;
    int ExitCode = -1;
    std::vector<RecordedStep> Steps;  // those taken before the kill
};

// Runs work in a child process whose observer reports each step and kills the child with
// SIGKILL just before step number stopAt (from 0).
ChildRun RunInChild(const std::function<void(const TKvUpdateObserver&)>& work, int stopAt) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        int seen = 0;
        const TKvUpdateObserver observe = [&](const TKvUpdateStep& step) {
            if (seen++ == stopAt) ::kill(::getpid(), SIGKILL);
            SendStep(pipeFds[1], step);
        };
        try {
            work(observe);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    run.Steps = ReceiveSteps(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The journal record the run wrote, if it got that far.
std::optional<TKvSigningJournal> JournalWritten(const std::vector<RecordedStep>& steps) {
    for (const auto& step : steps)
        if (step.Kind == usWrite && step.Target == utJournal)
            return DecodeSigningJournal(step.Data);
    return std::nullopt;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Every verifier at hand accepts the file as signed once.
void ExpectSigned(const std::string& path) {
    const auto ossl = test::OsslVerify(path);
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_NE(ossl.Out.find("Number of verified signatures: 1"), std::string::npos) << ossl.Out;
    int exitCode = -1;
    const std::string inspect = test::Inspect(path, &exitCode);
    EXPECT_EQ(exitCode, 0) << inspect;
}

struct Target {
    const char* Name;
    std::string Path;
    ByteArray Old;
};

// An unsigned file (the new table only grows it) and two signed ones: one whose old table is
// longer than the new (the write cuts the file), one whose old table is shorter (the new one
// covers it and grows the file).
std::vector<Target> Targets(const TempDir& dir) {
    std::vector<Target> targets;
    const std::string unsigned_ = dir / "unsigned.exe";
    WriteFile(unsigned_, ReadFile(test::PeFixture("hello64.exe")));
    targets.push_back({"unsigned", unsigned_, ReadFile(unsigned_)});
    const std::string longer = dir / "longer.dll";
    WriteFile(longer, ReadFile(test::PeFixture("library32.dll")));
    EXPECT_EQ(test::SignPath(longer, {.Description = std::string(600, 'o')}), 0);
    targets.push_back({"old table longer", longer, ReadFile(longer)});
    const std::string shorter = dir / "shorter.exe";
    WriteFile(shorter, ReadFile(test::PeFixture("hello32.exe")));
    EXPECT_EQ(test::SignPath(shorter, {.Description = "", .Url = ""}), 0);
    targets.push_back({"old table shorter", shorter, ReadFile(shorter)});
    return targets;
}

// The file is signed through one of its names and the next run goes through another: the
// path itself, a hard link, a symbolic link to it, or the path when signed through the link.
TEST(FinalWriteCrash, KilledAtEveryStepTheNextRunEndsWithTheOldOrTheNewFile) {
    TempDir dir, work;
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    for (const Target& target : Targets(dir)) {
        SCOPED_TRACE(target.Name);
        const std::string journal = SigningJournalPathOf(target.Path);
        const std::string hardLink = target.Path + ".hard", symbolic = target.Path + ".symbolic";
        std::filesystem::create_hard_link(target.Path, hardLink);
        std::filesystem::create_symlink(target.Path, symbolic);
        const std::pair<std::string, std::string> namePairs[] = {{target.Path, target.Path},
                                                                 {target.Path, hardLink},
                                                                 {hardLink, target.Path},
                                                                 {target.Path, symbolic},
                                                                 {symbolic, target.Path}};
        bool sawDamage = false;
        for (int stopAt = 0;; ++stopAt) {
            const auto& [signedAs, nextAs] = namePairs[static_cast<size_t>(stopAt) % 5];
            SCOPED_TRACE("killed before step " + std::to_string(stopAt) + ", signed as " +
                         signedAs + ", next run as " + nextAs);
            WriteFile(target.Path, target.Old);
            TQoAuthenticodeSigner signer;
            PrepareSigning(signer, signedAs, work, *certificate);
            const ChildRun run = RunInChild(
                [&](const TKvUpdateObserver& observe) {
                    signer.SetUpdateObserver(observe);
                    if (signer.CloseFile(true) != 0) ::_exit(2);
                },
                stopAt);
            signer.CloseFile(false);
            ASSERT_TRUE(run.Killed || run.ExitCode == 0) << run.ExitCode;
            const std::optional<TKvSigningJournal> written = JournalWritten(run.Steps);
            ASSERT_EQ(written.has_value(), run.Steps.size() >= 2);
            const ByteArray expectedNew =
                written ? AfterJournal(target.Old, *written) : ByteArray();

            // Right after the kill: the old file, the new one, or a journal beside the file.
            const ByteArray now = ReadFile(target.Path);
            if (now != target.Old && now != expectedNew) {
                EXPECT_TRUE(Exists(journal)) << "a changed file without a journal";
                sawDamage = true;
            }
            if (!run.Killed) {
                EXPECT_EQ(now, expectedNew);
                EXPECT_FALSE(Exists(journal));
                ExpectSigned(target.Path);
                break;
            }
            // The next run: TessaryInspect completes the write (or drops a journal that never
            // was complete) before it looks at the file.
            int exitCode = -1;
            const std::string inspected = test::Inspect(nextAs, &exitCode);
            EXPECT_FALSE(Exists(journal)) << inspected;
            const ByteArray after = ReadFile(target.Path);
            if (written) {
                EXPECT_EQ(after, expectedNew) << inspected;
                EXPECT_EQ(exitCode, 0) << inspected;
            } else {
                EXPECT_EQ(after, target.Old) << inspected;
            }
        }
        EXPECT_TRUE(sawDamage) << "no step left the file between the two states";
    }
}

// The recovery itself killed at each of its steps, from a file left half written, and a
// signing run as the next run: each run goes on from where the last one stopped.
TEST(FinalWriteCrash, AnInterruptedRecoveryIsCompletedByTheNextRun) {
    TempDir dir, work;
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    for (const Target& target : Targets(dir)) {
        SCOPED_TRACE(target.Name);
        const std::string journal = SigningJournalPathOf(target.Path);
        // Killed before the header words: the journal is on the disk, the tail written.
        TQoAuthenticodeSigner signer;
        PrepareSigning(signer, target.Path, work, *certificate);
        const ChildRun probe = RunInChild(
            [&](const TKvUpdateObserver& observe) {
                signer.SetUpdateObserver(observe);
                signer.CloseFile(true);
            },
            1000);
        ASSERT_FALSE(probe.Killed);
        int stopAt = 0;
        for (const auto& step : probe.Steps) {
            if (step.Kind == usWrite && step.Target == utFile && step.Offset < 4096) break;
            ++stopAt;
        }
        signer.CloseFile(false);
        WriteFile(target.Path, target.Old);
        TQoAuthenticodeSigner again;
        PrepareSigning(again, target.Path, work, *certificate);
        const ChildRun killed = RunInChild(
            [&](const TKvUpdateObserver& observe) {
                again.SetUpdateObserver(observe);
                again.CloseFile(true);
            },
            stopAt);
        again.CloseFile(false);
        ASSERT_TRUE(killed.Killed);
        const auto written = JournalWritten(killed.Steps);
        ASSERT_TRUE(written.has_value());
        const ByteArray expectedNew = AfterJournal(target.Old, *written);
        ASSERT_NE(ReadFile(target.Path), expectedNew);
        ASSERT_TRUE(Exists(journal));

        int recoverySteps = 0;
        for (int at = 0;; ++at) {
            const ChildRun recovery = RunInChild(
                [&](const TKvUpdateObserver& observe) {
                    auto file = platform::OpenFileStream(target.Path, platform::fmOpenReadWrite);
                    if (RecoverTableUpdate(*file, observe).Result != rrCompleted) ::_exit(2);
                },
                at);
            if (!recovery.Killed) {
                EXPECT_EQ(recovery.ExitCode, 0);
                recoverySteps = at;
                break;
            }
            const ByteArray now = ReadFile(target.Path);
            EXPECT_TRUE(now == expectedNew || Exists(journal)) << at;
            // Killed before the journal went: the next attempt replays it again.
            if (!Exists(journal)) {
                EXPECT_EQ(now, expectedNew);
                recoverySteps = at;
                break;
            }
        }
        EXPECT_GE(recoverySteps, 3);
        EXPECT_FALSE(Exists(journal));
        EXPECT_EQ(ReadFile(target.Path), expectedNew);
        ExpectSigned(target.Path);

        // Once more half written, and this time a signing run through another name comes next:
        // it completes the interrupted write at open and then replaces that signature with its
        // own.
        WriteFile(target.Path, target.Old);
        TQoAuthenticodeSigner third;
        PrepareSigning(third, target.Path, work, *certificate);
        ASSERT_TRUE(RunInChild(
                        [&](const TKvUpdateObserver& observe) {
                            third.SetUpdateObserver(observe);
                            third.CloseFile(true);
                        },
                        stopAt)
                        .Killed);
        third.CloseFile(false);
        ASSERT_TRUE(Exists(journal));
        // Through another name of the file: a hard link.
        const std::string hardLink = target.Path + ".other-name";
        std::filesystem::create_hard_link(target.Path, hardLink);
        ASSERT_EQ(test::SignPath(hardLink, {.Description = "next run", .Replace = true}), 0);
        EXPECT_FALSE(Exists(journal));
        ExpectSigned(target.Path);
        std::filesystem::remove(hardLink);
    }
}

// ---- Power cuts --------------------------------------------------------------------------

struct DiskState {
    ByteArray File;
    bool JournalThere = false;
    ByteArray Journal;
    bool operator<(const DiskState& o) const {
        return std::tie(File, JournalThere, Journal) < std::tie(o.File, o.JournalThere, o.Journal);
    }
};

void Apply(ByteArray& file, const RecordedStep& step, size_t dataPart) {
    if (step.Kind == usSetSize) {
        file.resize(static_cast<size_t>(step.Size));
        return;
    }
    const size_t end = static_cast<size_t>(step.Offset) + dataPart;
    if (file.size() < end) file.resize(end);
    std::copy(step.Data.begin(), step.Data.begin() + static_cast<ptrdiff_t>(dataPart),
              file.begin() + step.Offset);
}

// What the disk may hold after a power cut just before step `cut`: for the file, everything
// up to its last flush, and any subset of the writes after it (one of them possibly torn in
// half); for the journal, its name as of the last flush of the folder or as last set, and its
// content as last flushed, as last written, or half written.
std::set<DiskState> PowerCutStates(const ByteArray& old, const std::vector<RecordedStep>& steps,
                                   size_t cut) {
    ByteArray durable = old;
    std::vector<const RecordedStep*> pending;
    bool namedDurably = false, namedNow = false;
    ByteArray flushed, written;
    for (size_t i = 0; i < cut; ++i) {
        const RecordedStep& step = steps[i];
        if (step.Target == utFile) {
            if (step.Kind == usFlush) {
                for (const auto* p : pending) Apply(durable, *p, p->Data.size());
                pending.clear();
            } else {
                pending.push_back(&step);
            }
            continue;
        }
        switch (step.Kind) {
            case usCreate:
                namedNow = true;
                flushed.clear();
                written.clear();
                break;
            case usWrite:
                written = step.Data;
                break;
            case usFlush:
                flushed = written;
                break;
            case usRemove:
                namedNow = false;
                break;
            case usFlushDirectory:
                namedDurably = namedNow;
                break;
            default:
                break;
        }
    }
    std::vector<ByteArray> files;
    for (uint32_t mask = 0; mask < (1u << pending.size()); ++mask) {
        ByteArray f = durable;
        for (size_t j = 0; j < pending.size(); ++j)
            if (mask & (1u << j)) Apply(f, *pending[j], pending[j]->Data.size());
        files.push_back(std::move(f));
    }
    for (size_t j = 0; j < pending.size(); ++j) {
        if (pending[j]->Kind != usWrite) continue;
        ByteArray f = durable;
        for (size_t k = 0; k < j; ++k) Apply(f, *pending[k], pending[k]->Data.size());
        Apply(f, *pending[j], pending[j]->Data.size() / 2);
        files.push_back(std::move(f));
    }
    std::vector<std::pair<bool, ByteArray>> journals;
    for (bool named : {namedDurably, namedNow}) {
        if (!named) {
            journals.emplace_back(false, ByteArray());
            continue;
        }
        journals.emplace_back(true, flushed);
        if (written != flushed) {
            journals.emplace_back(true, written);
            journals.emplace_back(true,
                                  ByteArray(written.begin(), written.begin() + written.size() / 2));
        }
    }
    std::set<DiskState> states;
    for (const auto& f : files)
        for (const auto& [named, content] : journals) states.insert({f, named, content});
    return states;
}

TEST(FinalWriteCrash, PowerCutAtEveryStepRecoversToTheOldOrTheNewFile) {
    TempDir dir, work;
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    for (const Target& target : Targets(dir)) {
        SCOPED_TRACE(target.Name);
        const std::string journal = SigningJournalPathOf(target.Path);
        std::vector<RecordedStep> steps;
        {
            TQoAuthenticodeSigner signer;
            PrepareSigning(signer, target.Path, work, *certificate);
            signer.SetUpdateObserver(
                [&](const TKvUpdateStep& step) { steps.push_back(Record(step)); });
            ASSERT_EQ(signer.CloseFile(true), 0);
        }
        const ByteArray newFile = ReadFile(target.Path);
        ExpectSigned(target.Path);
        size_t statesTried = 0, endedNew = 0;
        for (size_t cut = 0; cut <= steps.size(); ++cut) {
            for (const DiskState& state : PowerCutStates(target.Old, steps, cut)) {
                SCOPED_TRACE("cut before step " + std::to_string(cut));
                WriteFile(target.Path, state.File);  // in place: the same file, as after a reboot
                if (state.JournalThere)
                    WriteFile(journal, state.Journal);
                else
                    std::filesystem::remove(journal);
                const TKvRecovery recovery = RecoverTableUpdate(target.Path);
                const ByteArray after = ReadFile(target.Path);
                EXPECT_NE(recovery.Result, rrFailed) << recovery.Detail;
                EXPECT_FALSE(Exists(journal));
                EXPECT_TRUE(after == target.Old || after == newFile);
                // The file is touched only once its journal is on the disk.
                if (state.File != target.Old) {
                    EXPECT_EQ(after, newFile) << recovery.Detail;
                }
                ++statesTried;
                endedNew += after == newFile;
            }
        }
        EXPECT_GT(endedNew, 0u);
        EXPECT_LT(endedNew, statesTried);
    }
}

}  // namespace
}  // namespace tessary
