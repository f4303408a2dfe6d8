// The final write into a file on disk, safe at every instant: the update is put into a journal
// beside the file, flushed and its name flushed, before the file is touched; the journal goes
// away once the file itself is on the disk. A crash or power cut at any moment leaves the old
// file, the new one, or a journal that the next run replays (or drops when it no longer fits
// the file), so that the path ends up holding one of the two.
#pragma once

#include <functional>
#include <string>

#include "authenticode/table_update.h"
#include "platform/platform.h"

namespace tessary {

// The journal could not be written beside the file (a folder without write access, say); the
// file was not touched. Code AUTHENTICODE_ERROR_CANNOT_REMOVE.
TESSARY_DECLARE_ERROR(EQoJournalError, EKorvaneError);

// The image digest that identifies the file the update is for: its regions up to the update's
// Base and the padding, as signing hashes them, under the hash algorithm with this OID.
struct TKvImageFingerprint {
    ByteArray DigestAlgorithm;
    ByteArray Digest;
};

// Writes the update through a journal: journal created (it must not exist), written, flushed,
// folder flushed; confirmUnchanged (which raises when the file changed meanwhile); the update
// applied (ApplyTableUpdate: written, flushed, undone on failure); journal removed, folder
// flushed. A failure before the file is touched removes the journal and raises (a journal that
// cannot be written: EQoJournalError); a failure that was
// undone removes it too and raises the error; EQoRestoreFailedError keeps it, for the next run
// to complete the write. A journal that cannot be removed after success is left for the next
// run, which finds the write complete.
void ApplyTableUpdateJournaled(const std::string& path, platform::TQoFileStream& file,
                               const TKvTableUpdate& update, const TKvImageFingerprint& image,
                               const std::function<void()>& confirmUnchanged,
                               const TKvUpdateObserver& observe = {});

enum TKvRecoveryResult : int {
    rrNone,       // no journal beside the file (or none of ours)
    rrCompleted,  // the interrupted write was replayed and the journal removed
    rrDiscarded,  // the journal was incomplete (the file was never touched) or no longer fits
                  // the file (replaced, or its image changed since); it was removed
    rrBusy,       // another run holds the file open for writing: its journal is not ours to judge
    rrFailed,     // the journal fits but could not be replayed or removed; it stays
};
struct TKvRecovery {
    TKvRecoveryResult Result = rrNone;
    std::string Detail;  // why, for rrDiscarded and rrFailed
};

// Looks for the journal of path and deals with it, over the file already open for writing
// (with other writers denied). A journal is taken as ours only if it is a regular file (not a
// link) owned by the file's owner or by the user of this run. It is replayed only when it names
// this very file (device and file id), the file's size lies between the sizes before and after the
// write, and the image still hashes to the journal's digest; anything else in the file after the
// image is what the interrupted write replaces.
TKvRecovery RecoverTableUpdate(const std::string& path, platform::TQoFileStream& file,
                               const TKvUpdateObserver& observe = {});
// The same for a file that is not open: opened for writing only when a journal is there.
TKvRecovery RecoverTableUpdate(const std::string& path);

}  // namespace tessary
