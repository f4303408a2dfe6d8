// The one write that changes a PE file when a certificate table is added, replaced or removed:
// the bytes from the end of the image on and three header words. Written in an order that
// destroys nothing before the new bytes are in place, undone byte for byte when a step fails,
// and repeatable from the start (a journal replays it after a crash).
#pragma once

#include <cstdint>
#include <functional>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/stream.h"

namespace tessary {

// The file changed (or was replaced or removed) between opening and the final write; nothing
// was written. Code AUTHENTICODE_ERROR_IO.
TESSARY_DECLARE_ERROR(EQoFileChangedError, EKorvaneError);
// A write failed and everything it had changed was put back. Code
// AUTHENTICODE_ERROR_WRITE_UNDONE (AUTHENTICODE_ERROR_CANNOT_REMOVE for a cut that failed); the
// message says what failed.
TESSARY_DECLARE_ERROR(EQoWriteUndoneError, EKorvaneError);
// Read back after the final write, the file at the path was not what was written. Code
// AUTHENTICODE_ERROR_CHANGED_DURING_WRITE.
TESSARY_DECLARE_ERROR(EQoChangedDuringWriteError, EKorvaneError);
// A write failed and what it had changed could not all be put back. Code
// AUTHENTICODE_ERROR_RESTORE_FAILED.
TESSARY_DECLARE_ERROR(EQoRestoreFailedError, EKorvaneError);

struct TKvTableUpdate {
    int64_t Base = 0;     // the end of the image: the file from here on is replaced by Tail
    int64_t OldSize = 0;  // the size of the file before the write
    ByteArray Tail;       // zero padding and the WIN_CERTIFICATE entry; empty removes the table
    // Offsets of the checksum field (H+88) and of the certificate directory entry (H+152+D).
    int64_t ChecksumFieldAt = 0;
    int64_t DirectoryAt = 0;
    // The new header words.
    uint32_t Checksum = 0;
    uint32_t TableOffset = 0;
    uint32_t TableSize = 0;

    int64_t NewSize() const noexcept { return Base + static_cast<int64_t>(Tail.size()); }
};

// Every step of a final write, announced just before it is taken, so that tests can stop the
// process at any of them or replay what reached the disk.
enum TKvUpdateStepKind : int {
    usWrite,           // Data at Offset
    usSetSize,         // the file cut or extended to Size
    usFlush,           // what was written reaches the disk
    usCreate,          // a new, empty file
    usRemove,          // the name goes away
    usFlushDirectory,  // names created or removed in the folder reach the disk
    usRename,          // the complete copy takes the file's name
};
// utCopy: the complete new file written beside the file, for formats rewritten whole.
enum TKvUpdateTarget : int { utFile, utJournal, utDirectory, utCopy };
struct TKvUpdateStep {
    TKvUpdateStepKind Kind = usWrite;
    TKvUpdateTarget Target = utFile;
    int64_t Offset = 0;
    ByteView Data;
    int64_t Size = 0;
};
using TKvUpdateObserver = std::function<void(const TKvUpdateStep&)>;

// Writes the update into the stream and flushes it: first the part of the tail beyond the old
// end (nothing is overwritten yet), then the part over the old tail, the header words, the cut
// (when the file shrinks) and the flush. When a step fails, the bytes it may have changed are
// put back (their old values were read before the first write: at most the tail's size, so
// memory stays bounded whatever the old table's size) and EQoWriteUndoneError says what
// failed; when putting back fails too, or the file was already cut, EQoRestoreFailedError is
// raised.
void ApplyTableUpdate(TQoStream& stream, const TKvTableUpdate& update,
                      const TKvUpdateObserver& observe = {});
// Writes the update again whatever the file holds after the image (a write cut short at any
// point, or complete), and flushes it; no undo. Raises on the first failure.
void ReplayTableUpdate(TQoStream& stream, const TKvTableUpdate& update,
                       const TKvUpdateObserver& observe = {});
// The count bytes of the stream from offset at; raises AUTHENTICODE_ERROR_IO when they cannot
// all be read.
ByteArray ReadRegion(TQoStream& stream, int64_t at, int64_t count);

}  // namespace tessary
