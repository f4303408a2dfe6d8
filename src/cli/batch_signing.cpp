#include "cli/batch_signing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/run_lines.h"
#include "crypto/pkcs11/pkcs11_errors.h"
#include "pki/store/store_signing_key.h"
#include "platform/platform.h"

namespace tessary {

namespace {

// A line about one file that is not signed: as it stands, or with /json the file's outcome.
void SayNotSigned(const std::string& path, const std::string& line) {
    if (!JsonLines()) {
        WriteRunLine(line);
        return;
    }
    TKvFileOutcome outcome;
    outcome.File = path;
    const std::string prefix = "Error : " + path + " ";
    outcome.Reasons.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    WriteFileOutcome(outcome);
}

// The state the workers share: the next file to take, the results, and whether the key failed.
class TBatchRun {
  public:
    TBatchRun(const std::vector<TKvFileToSign>& entries, std::vector<size_t> toSign,
              const TKvSigningJob& job, TQoFileHeadStart* headStart)
        : FEntries(entries), FToSign(std::move(toSign)), FJob(job), FHeadStart(headStart) {}

    // Takes files until none is left.
    void Work() {
        for (;;) {
            const size_t k = FNext.fetch_add(1);
            if (k >= FToSign.size()) return;
            const std::string& path = FEntries[FToSign[k]].Path;
            if (FKeyFailed.load()) {
                SayNotSigned(path, "Error : " + path +
                                       " was not signed: the run stopped at the key's error");
                continue;
            }
            // The file begun while the key was made ready is the first one taken.
            TQoFileHeadStart* headStart =
                k == 0 && FHeadStart && FHeadStart->File() == path ? FHeadStart : nullptr;
            if (SignOne(path, headStart) == 0) FSigned.fetch_add(1);
        }
    }

    size_t Signed() const { return FSigned.load(); }
    // Anything a worker met that is no error of the system's, raised again on the caller's thread.
    void RaiseUnexpected() {
        if (FUnexpected) std::rethrow_exception(FUnexpected);
    }

  private:
    int SignOne(const std::string& path, TQoFileHeadStart* headStart) {
        try {
            return headStart ? SignPreparedFile(path, headStart->Take(), FJob)
                             : SignOneFile(path, FJob);
        } catch (const EQoPkcs11Error& e) {
            // A token that refused once (its PIN, its session) is not asked again file by file.
            WriteRunLine("Error, " + std::string(e.what()));
            if (JsonLines()) SayNotSigned(path, "Error : " + path + " was not signed: " + e.what());
            FKeyFailed.store(true);
        } catch (const EQoStoreKeyError& e) {
            // Nor is a key of the system's provider that failed once.
            WriteRunLine("Error, " + std::string(e.what()));
            if (JsonLines()) SayNotSigned(path, "Error : " + path + " was not signed: " + e.what());
            FKeyFailed.store(true);
        } catch (const std::exception& e) {
            // The line the top level gives a single run, with the file it is about.
            SayNotSigned(path, "Error : " + path + " " + e.what());
        } catch (...) {
            std::lock_guard lock(FUnexpectedLock);
            if (!FUnexpected) FUnexpected = std::current_exception();
            FKeyFailed.store(true);
        }
        return 1;
    }

    const std::vector<TKvFileToSign>& FEntries;
    const std::vector<size_t> FToSign;
    const TKvSigningJob& FJob;
    TQoFileHeadStart* const FHeadStart;
    std::atomic<size_t> FNext{0};
    std::atomic<size_t> FSigned{0};
    std::atomic<bool> FKeyFailed{false};
    std::mutex FUnexpectedLock;
    std::exception_ptr FUnexpected;
};

}  // namespace

int SignFiles(const std::vector<TKvFileToSign>& entries, TKvSigningJob job,
              int timestampConcurrency, TQoFileHeadStart* headStart) {
    std::vector<size_t> toSign;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Problem.empty())
            toSign.push_back(i);
        else
            SayNotSigned(entries[i].Path, entries[i].Problem);
    }
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    TQoCountingGate hashing(cores), timestamps(timestampConcurrency);
    TQoServerHealth health;
    job.Hashing = &hashing;
    job.Timestamps = &timestamps;
    job.Health = &health;

    // Enough workers that every core can hash while every timestamp place is waited on.
    const size_t workers =
        std::min(toSign.size(), static_cast<size_t>(cores + std::max(timestampConcurrency, 1)));
    TBatchRun run(entries, toSign, job, headStart);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back([&run] { run.Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers then; the ones there take every file
        }
    }
    if (threads.empty()) run.Work();
    for (std::thread& thread : threads) thread.join();
    run.RaiseUnexpected();

    const size_t done = run.Signed();
    WriteRunLine("Signed " + std::to_string(done) + " of " + std::to_string(entries.size()) +
                 " files; " + std::to_string(entries.size() - done) + " failed.");
    return done == entries.size() ? 0 : 1;
}

}  // namespace tessary
