// The final write into a file on disk, safe at every instant and under every name of the file:
// the update is put into a journal named by the file's identity, flushed and its name flushed,
// before the file is touched; the journal goes away once the file itself is on the disk. A
// crash or power cut at any moment leaves the old file, the new one, or a journal that the next
// run through any name of the file replays (or drops when the file is neither old, new nor
// between the two), so that the file ends up as one of the two.
#pragma once

#include <functional>
#include <string>

#include "authenticode/table_update.h"
#include "platform/platform.h"

namespace tessary {

// The journal could not be written (its folder is not fit for use, or a name is in the way);
// the file was not touched. Code AUTHENTICODE_ERROR_CANNOT_REMOVE.
TESSARY_DECLARE_ERROR(EQoJournalError, EKorvaneError);

// The image digest that identifies the file the update is for: its regions up to the update's
// Base and the padding, as signing hashes them, under the hash algorithm with this OID.
struct TKvImageFingerprint {
    ByteArray DigestAlgorithm;
    ByteArray Digest;
};

// Writes the update through a journal: journal created (it must not exist), written, flushed,
// folder flushed; confirmUnchanged (which raises when the file changed meanwhile); the update
// applied (ApplyTableUpdate: written, flushed, undone on failure); confirmWritten (which raises
// when the file does not read back as written); journal removed. A failure before the file is
// touched removes the journal and raises (a journal that cannot be written: EQoJournalError);
// a failure that was undone removes it too and raises the error; EQoRestoreFailedError keeps
// it, for the next run to complete the write. A journal that cannot be removed after success
// is left for the next run, which finds the write complete.
void ApplyTableUpdateJournaled(platform::TQoFileStream& file, const TKvTableUpdate& update,
                               const TKvImageFingerprint& image,
                               const std::function<void()>& confirmUnchanged,
                               const std::function<void()>& confirmWritten,
                               const TKvUpdateObserver& observe = {});

enum TKvRecoveryResult : int {
    rrNone,       // no journal for the file
    rrCompleted,  // the interrupted write was replayed and the journal removed
    rrDiscarded,  // the journal was for a write that never began, or that is complete, or the
                  // file is neither as before nor as after it (replaced, signed again, changed
                  // since); it was removed and the file kept what it holds
    rrBusy,       // another run holds the file open for writing: its journal is not ours to judge
    rrFailed,     // the journal could not be dealt with (damaged beside a file that was touched,
                  // another user's, a link, unreadable, or the replay failed); it stays, and the
                  // file is not to be written until someone has looked at it
};
struct TKvRecovery {
    TKvRecoveryResult Result = rrNone;
    std::string Detail;  // why, for rrDiscarded and rrFailed, with what to do for rrFailed
};

// Looks for the journal of the file already open for writing (with other writers denied) and
// deals with it. A journal is taken as ours only if it is a regular file (not a link) owned by
// the file's owner or by the user of this run. It is replayed only when it names this very
// file, its image still hashes to the journal's digest, and every byte the write changes holds
// its old or its new value (with its size between the two); a damaged journal is dropped only
// when the file is exactly as before or as after the write it describes.
TKvRecovery RecoverTableUpdate(platform::TQoFileStream& file,
                               const TKvUpdateObserver& observe = {});
// The same for a file that is not open: opened for writing only when a journal is there.
TKvRecovery RecoverTableUpdate(const std::string& path);

// Earlier versions kept the journal beside the file, under the file's name with this suffix.
// Such a journal cannot be replayed here, and a file it stands beside may be half written, so
// it is not to be written until someone has looked: rrFailed with what to do, else rrNone.
inline constexpr const char* kEarlierJournalSuffix = ".tessary-journal";
TKvRecovery CheckEarlierJournal(const std::string& path);

}  // namespace tessary
