#include "authenticode/journaled_update.h"

#include <algorithm>

#include "authenticode/authenticode_errors.h"
#include "authenticode/image_digest.h"
#include "authenticode/pe_image.h"
#include "authenticode/signing_journal.h"

namespace tessary {

namespace {

// A journal longer than this cannot be one of ours: it is not read.
constexpr int64_t kMaxJournalSize = static_cast<int64_t>(kMaxJournalTail) + 4096;

void Announce(const TKvUpdateObserver& observe, TKvUpdateStepKind kind, TKvUpdateTarget target,
              ByteView data = {}) {
    if (observe) observe({kind, target, 0, data, 0});
}

// Removes the journal and, unless told not to, puts the removal on the disk; false when either
// failed.
bool RemoveJournal(const std::string& journal, const TKvUpdateObserver& observe,
                   bool flushDirectory = true) {
    try {
        Announce(observe, usRemove, utJournal);
        platform::RemoveFile(journal);
        if (flushDirectory) {
            Announce(observe, usFlushDirectory, utDirectory);
            platform::FlushDirectoryOf(journal);
        }
        return true;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return false;
    }
}

TKvSigningJournal JournalOf(const platform::TKvFileState& file, const TKvTableUpdate& u,
                            const TKvImageFingerprint& image) {
    TKvSigningJournal j;
    j.Device = file.Device;
    j.FileId = file.FileId;
    j.OldSize = u.OldSize;
    j.Base = u.Base;
    j.HeaderOffset = static_cast<uint32_t>(u.ChecksumFieldAt - 88);
    j.Delta64bit = static_cast<uint32_t>(u.DirectoryAt - 152 - j.HeaderOffset);
    j.Checksum = u.Checksum;
    j.TableOffset = u.TableOffset;
    j.TableSize = u.TableSize;
    j.DigestAlgorithm = image.DigestAlgorithm;
    j.Digest = image.Digest;
    j.Tail = u.Tail;
    return j;
}

TKvTableUpdate UpdateOf(const TKvSigningJournal& j) {
    TKvTableUpdate u;
    u.Base = j.Base;
    u.OldSize = j.OldSize;
    u.Tail = j.Tail;
    u.ChecksumFieldAt = int64_t{j.HeaderOffset} + 88;
    u.DirectoryAt = int64_t{j.HeaderOffset} + 152 + j.Delta64bit;
    u.Checksum = j.Checksum;
    u.TableOffset = j.TableOffset;
    u.TableSize = j.TableSize;
    return u;
}

// Reads the journal at its name if it is ours: a regular file, not a link, written by the
// file's owner or by the user of this run. Nothing when there is none of ours; raises when it
// cannot be read.
std::optional<ByteArray> ReadOurJournal(const std::string& journalPath,
                                        const platform::TKvFileState& target) {
    const auto named = platform::PathState(journalPath, false);
    if (!named || !named->Regular ||
        (named->Owner != target.Owner && named->Owner != platform::EffectiveUser()))
        return std::nullopt;
    auto journal = platform::OpenFileStream(journalPath, platform::fmOpenRead);
    const platform::TKvFileState opened = journal->State();
    if (!opened.SameFile(*named)) return std::nullopt;      // the name moved meanwhile
    if (opened.Size > kMaxJournalSize) return ByteArray();  // judged as not a journal
    ByteArray record(static_cast<size_t>(opened.Size));
    if (journal->Read(record.data(), opened.Size) != opened.Size)
        throw platform::EPlatformError("Cannot read the journal \"" + journalPath + "\"");
    return record;
}

}  // namespace

void ApplyTableUpdateJournaled(const std::string& path, platform::TQoFileStream& file,
                               const TKvTableUpdate& update, const TKvImageFingerprint& image,
                               const std::function<void()>& confirmUnchanged,
                               const TKvUpdateObserver& observe) {
    const std::string journalPath = SigningJournalPath(path);
    const ByteArray record = EncodeSigningJournal(JournalOf(file.State(), update, image));
    bool created = false;
    try {
        Announce(observe, usCreate, utJournal);
        auto journal = platform::CreateNewFile(journalPath);
        created = true;
        Announce(observe, usWrite, utJournal, record);
        journal->WriteBytes(record);
        Announce(observe, usFlush, utJournal);
        journal->Flush();
        journal.reset();
        Announce(observe, usFlushDirectory, utDirectory);
        platform::FlushDirectoryOf(journalPath);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        if (created) RemoveJournal(journalPath, observe);
        throw EQoJournalError(AUTHENTICODE_ERROR_CANNOT_REMOVE,
                              "cannot write the journal beside it (" + std::string(e.what()) + ")");
    }
    try {
        if (confirmUnchanged) confirmUnchanged();
        ApplyTableUpdate(file, update, observe);
    } catch (const EQoRestoreFailedError&) {
        throw;  // the journal stays: the next run completes the write
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        if (!RemoveJournal(journalPath, observe))
            throw EQoRestoreFailedError(AUTHENTICODE_ERROR_RESTORE_FAILED,
                                        std::string("was put back after a failed write (") +
                                            e.what() + "), but its journal \"" + journalPath +
                                            "\" could not be removed");
        throw;
    }
    // The file is complete and flushed. Should the removal be lost to a power cut, the journal
    // that comes back describes the file as it now is, and replaying it writes the same bytes:
    // so the removal needs no flush of its own, which spares every signing one device flush.
    RemoveJournal(journalPath, observe, false);
}

TKvRecovery RecoverTableUpdate(const std::string& path, platform::TQoFileStream& file,
                               const TKvUpdateObserver& observe) {
    const std::string journalPath = SigningJournalPath(path);
    try {
        const platform::TKvFileState target = file.State();
        const std::optional<ByteArray> record = ReadOurJournal(journalPath, target);
        if (!record) return {};
        const auto discard = [&](const std::string& why) -> TKvRecovery {
            if (!RemoveJournal(journalPath, observe))
                return {rrFailed, why + "; the journal could not be removed"};
            return {rrDiscarded, why};
        };
        const std::optional<TKvSigningJournal> journal = DecodeSigningJournal(*record);
        // A journal is complete and flushed before the file is touched: one that does not
        // read whole belongs to a write that never began.
        if (!journal) return discard("the journal is incomplete, the file was never written");
        if (journal->Device != target.Device || journal->FileId != target.FileId)
            return discard("the journal is for a file that has been replaced since");
        const TKvTableUpdate update = UpdateOf(*journal);
        const int64_t low = std::min(update.OldSize, update.NewSize());
        const int64_t high = std::max(update.OldSize, update.NewSize());
        const std::string changed = "the file has changed since the journal was written";
        if (target.Size < low || target.Size > high) return discard(changed);
        TQoPEImage image;
        if (image.OpenStreamAt(file, journal->HeaderOffset, journal->Delta64bit) != 0)
            return discard(changed);
        ByteArray digest;
        const int hashed =
            ComputeImageDigestUpTo(image, journal->DigestAlgorithm, update.Base, digest);
        image.Close();
        if (hashed == AUTHENTICODE_ERROR_IO)
            return {rrFailed, "the file could not be read to check the journal"};
        if (hashed != 0 || !SameBytes(digest, journal->Digest)) return discard(changed);
        ReplayTableUpdate(file, update, observe);
        if (!RemoveJournal(journalPath, observe))
            return {rrFailed, "the write was completed but its journal could not be removed"};
        return {rrCompleted, {}};
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return {rrFailed, std::string("the interrupted write could not be completed: ") + e.what()};
    }
}

TKvRecovery RecoverTableUpdate(const std::string& path) {
    if (!platform::PathState(SigningJournalPath(path), false)) return {};
    std::unique_ptr<platform::TQoFileStream> file;
    try {
        file = platform::OpenFileStream(path, platform::fmOpenReadWrite);
    } catch (const platform::EPlatformError& e) {
        return {rrBusy, e.what()};
    }
    return RecoverTableUpdate(path, *file);
}

}  // namespace tessary
