#include "authenticode/journaled_update.h"

#include <algorithm>

#include "authenticode/authenticode_errors.h"
#include "authenticode/image_digest.h"
#include "authenticode/pe_image.h"
#include "authenticode/signing_journal.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {

namespace {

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

ByteArray Sha256(ByteView bytes) {
    TQoHashFunction hash(OID_SHA256);
    hash.Update(bytes);
    return hash.Finish();
}

// SHA-256 of [from, to), read in pieces through one buffer: the region may be a large old
// table, and memory stays at one piece however large it is.
ByteArray HashRegion(TQoStream& s, int64_t from, int64_t to) {
    TQoHashFunction hash(OID_SHA256);
    if (from < to && s.Seek(from, soBeginning) != from)
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "Read error in the file");
    ByteArray buffer(static_cast<size_t>(std::clamp<int64_t>(to - from, 0, kPEReadPieceSize)));
    for (int64_t at = from; at < to;) {
        const int64_t piece = std::min(to - at, kPEReadPieceSize);
        if (s.Read(buffer.data(), piece) != piece)
            throw EKorvaneError(AUTHENTICODE_ERROR_IO, "Read error in the file");
        hash.Update(ByteView(buffer.data(), static_cast<size_t>(piece)));
        at += piece;
    }
    return hash.Finish();
}

uint32_t LE32(ByteView b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

struct THeaderWords {
    uint32_t Checksum = 0, TableOffset = 0, TableSize = 0;
    bool operator==(const THeaderWords&) const = default;
    ByteArray Bytes() const {
        ByteArray b;
        for (uint32_t v : {Checksum, TableOffset, TableSize})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    }
};

THeaderWords ReadWords(TQoStream& s, int64_t checksumAt, int64_t directoryAt) {
    const ByteArray c = ReadRegion(s, checksumAt, 4);
    const ByteArray d = ReadRegion(s, directoryAt, 8);
    return {LE32(c, 0), LE32(d, 0), LE32(d, 4)};
}

TKvSigningJournal JournalOf(platform::TQoFileStream& file, const TKvTableUpdate& u,
                            const TKvImageFingerprint& image) {
    const platform::TKvFileState state = file.State();
    TKvSigningJournal j;
    j.Device = state.Device;
    j.FileId = state.FileId;
    j.OldSize = u.OldSize;
    j.Base = u.Base;
    j.HeaderOffset = static_cast<uint32_t>(u.ChecksumFieldAt - 88);
    j.Delta64bit = static_cast<uint32_t>(u.DirectoryAt - 152 - j.HeaderOffset);
    j.Checksum = u.Checksum;
    j.TableOffset = u.TableOffset;
    j.TableSize = u.TableSize;
    const THeaderWords old = ReadWords(file, u.ChecksumFieldAt, u.DirectoryAt);
    j.OldChecksum = old.Checksum;
    j.OldTableOffset = old.TableOffset;
    j.OldTableSize = old.TableSize;
    j.DigestAlgorithm = image.DigestAlgorithm;
    j.Digest = image.Digest;
    j.Tail = u.Tail;
    j.TailSize = static_cast<int64_t>(u.Tail.size());
    j.TailDigest = Sha256(j.Tail);
    j.OldOverlap = ReadRegion(file, j.Base, j.OverlapEnd() - j.Base);
    j.OldOverlapDigest = Sha256(j.OldOverlap);
    j.OldBeyondDigest = HashRegion(file, j.OverlapEnd(), j.OldSize);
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

// How the file stands to the write a journal describes.
enum TKvFileStanding : int {
    fsOld,      // exactly as before the write
    fsNew,      // exactly as after it
    fsBetween,  // every byte the write changes holds its old or its new value
    fsOther,    // anything else: another file, signed again, rewritten, cut by someone else
};

bool EachByteOldOrNew(ByteView now, ByteView old, ByteView written) {
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] != old[i] && now[i] != written[i]) return false;
    return true;
}

// Judges the file against the journal; the byte runs are used when the journal carries them
// (whole), else only the two exact states are recognised. Raises when the file cannot be read.
TKvFileStanding Standing(TQoStream& file, const TKvSigningJournal& j, bool whole) {
    // Sizes first: a file shorter than the image the journal names (another file that got
    // the identity of one deleted since, say) is simply not the file, not one that cannot be read.
    const int64_t size = file.Size();
    if (size < std::min(j.OldSize, j.NewSize()) || size > std::max(j.OldSize, j.NewSize()))
        return fsOther;
    TQoPEImage image;
    if (image.OpenStreamAt(file, j.HeaderOffset, j.Delta64bit) != 0) return fsOther;
    ByteArray digest;
    const int hashed = ComputeImageDigestUpTo(image, j.DigestAlgorithm, j.Base, digest);
    image.Close();
    if (hashed == AUTHENTICODE_ERROR_IO)
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "the file could not be read");
    if (hashed != 0 || !SameBytes(digest, j.Digest)) return fsOther;

    const int64_t checksumAt = int64_t{j.HeaderOffset} + 88;
    const int64_t directoryAt = int64_t{j.HeaderOffset} + 152 + j.Delta64bit;
    const THeaderWords words = ReadWords(file, checksumAt, directoryAt);
    const THeaderWords oldWords{j.OldChecksum, j.OldTableOffset, j.OldTableSize};
    const THeaderWords newWords{j.Checksum, j.TableOffset, j.TableSize};
    const int64_t overlapEnd = j.OverlapEnd();
    if (size == j.OldSize && words == oldWords &&
        SameBytes(HashRegion(file, j.Base, overlapEnd), j.OldOverlapDigest) &&
        SameBytes(HashRegion(file, overlapEnd, j.OldSize), j.OldBeyondDigest))
        return fsOld;
    if (size == j.NewSize() && words == newWords &&
        SameBytes(HashRegion(file, j.Base, j.NewSize()), j.TailDigest))
        return fsNew;
    if (!whole) return fsOther;

    if (!EachByteOldOrNew(words.Bytes(), oldWords.Bytes(), newWords.Bytes())) return fsOther;
    const ByteView tail(j.Tail);
    const int64_t covered = std::min(size, overlapEnd);
    if (!EachByteOldOrNew(ReadRegion(file, j.Base, covered - j.Base), j.OldOverlap,
                          tail.first(static_cast<size_t>(covered - j.Base))))
        return fsOther;
    if (j.NewSize() > j.OldSize) {
        // Beyond the old end only the new bytes, or zeros where the size got to the disk and
        // the data did not.
        const ByteArray beyond = ReadRegion(file, j.OldSize, size - j.OldSize);
        const ByteView written = tail.subspan(static_cast<size_t>(j.OldSize - j.Base));
        for (size_t i = 0; i < beyond.size(); ++i)
            if (beyond[i] != written[i] && beyond[i] != 0) return fsOther;
    } else if (j.NewSize() < j.OldSize && size != j.NewSize()) {
        // The cut is one step: the file is either cut or holds all the old bytes beyond.
        if (size != j.OldSize ||
            !SameBytes(HashRegion(file, overlapEnd, j.OldSize), j.OldBeyondDigest))
            return fsOther;
    }
    return fsBetween;
}

bool AllZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Reads the journal at its name (no more than a journal can be long, and one byte, which tells
// that it is longer); raises EPlatformError when it cannot be read.
ByteArray ReadJournal(const std::string& journalPath, const platform::TKvFileState& named) {
    auto journal = platform::OpenFileStream(journalPath, platform::fmOpenRead);
    const platform::TKvFileState opened = journal->State();
    if (!opened.SameFile(named))
        throw platform::EPlatformError("the journal \"" + journalPath +
                                       "\" was replaced while it was read");
    const int64_t size = std::min(opened.Size, kMaxJournalSize + 1);
    ByteArray record(static_cast<size_t>(size));
    if (journal->Read(record.data(), size) != size)
        throw platform::EPlatformError("Cannot read the journal \"" + journalPath + "\"");
    return record;
}

TKvRecovery Judge(platform::TQoFileStream& file, const std::string& journalPath,
                  const ByteArray& record, const platform::TKvFileState& target,
                  const TKvUpdateObserver& observe) {
    const auto discard = [&](const std::string& why) -> TKvRecovery {
        if (!RemoveJournal(journalPath, observe))
            return {rrFailed, why + "; the journal \"" + journalPath + "\" could not be removed"};
        return {rrDiscarded, why};
    };
    const auto keep = [&](const std::string& why) -> TKvRecovery {
        return {rrFailed, "the journal \"" + journalPath + "\" " + why};
    };
    const std::optional<TKvSigningJournal> whole =
        static_cast<int64_t>(record.size()) <= kMaxJournalSize ? DecodeSigningJournal(record)
                                                               : std::nullopt;
    const std::optional<TKvSigningJournal> fixed =
        whole ? whole : DecodeSigningJournalFixedPart(record);
    if (!fixed) {
        // A journal is flushed whole before the file is touched: one that the disk lost before
        // its bytes got there says nothing, and the file was never written.
        if (AllZero(record))
            return discard("the journal is incomplete, the file was never written");
        return keep(
            "is damaged and does not say what the file was: the file may be half written. "
            "Restore the file from a copy (or, when it is known to be right, remove the "
            "journal) and run again");
    }
    if (fixed->Device != target.Device || fixed->FileId != target.FileId)
        return discard("the journal is for another file");
    const TKvFileStanding standing = Standing(file, *fixed, whole.has_value());
    if (!whole) {
        if (standing == fsOld)
            return discard("the journal is incomplete, the file was never written");
        if (standing == fsNew)
            return discard("the journal is damaged, but the write it describes is complete");
        return keep(
            "is damaged and the file is half written: restore the file from a copy, remove the "
            "journal and sign it again");
    }
    if (standing == fsOther)
        return discard(
            "the file has changed since the journal was written (replaced, signed again or "
            "rewritten); it was left as it is");
    ReplayTableUpdate(file, UpdateOf(*whole), observe);
    if (!RemoveJournal(journalPath, observe))
        return keep("could not be removed after the write it describes was completed");
    return {rrCompleted, {}};
}

}  // namespace

void ApplyTableUpdateJournaled(platform::TQoFileStream& file, const TKvTableUpdate& update,
                               const TKvImageFingerprint& image,
                               const std::function<void()>& confirmUnchanged,
                               const std::function<void()>& confirmWritten,
                               const TKvUpdateObserver& observe) {
    const ByteArray record = EncodeSigningJournal(JournalOf(file, update, image));
    std::string journalPath;
    bool created = false;
    try {
        const platform::TKvFileState state = file.State();
        journalPath = SigningJournalPath(state.Device, state.FileId);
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
        throw EQoJournalError(
            AUTHENTICODE_ERROR_CANNOT_REMOVE,
            "cannot write the journal of its final write (" + std::string(e.what()) + ")");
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
    try {
        if (confirmWritten) confirmWritten();
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        // What another program did to the file cannot be undone from the journal: replaying
        // it would only hide that the file is not what was written.
        RemoveJournal(journalPath, observe);
        throw;
    }
    // The file is complete and flushed. Should the removal be lost to a power cut, the journal
    // that comes back describes the file as it now is, and replaying it writes the same bytes:
    // so the removal needs no flush of its own, which spares every signing one device flush.
    RemoveJournal(journalPath, observe, false);
}

TKvRecovery RecoverTableUpdate(platform::TQoFileStream& file, const TKvUpdateObserver& observe) {
    try {
        const platform::TKvFileState target = file.State();
        const std::string journalPath = SigningJournalPath(target.Device, target.FileId);
        const auto named = platform::PathState(journalPath, false);
        if (!named) return {};
        if (!named->Regular)
            return {rrFailed, "\"" + journalPath +
                                  "\" stands where the file's journal belongs but is not a "
                                  "regular file (a link, say), so it was left alone: remove it "
                                  "and run again"};
        if (named->Owner != target.Owner && named->Owner != platform::EffectiveUser())
            return {rrFailed, "the journal \"" + journalPath + "\" belongs to another user (" +
                                  std::to_string(named->Owner) +
                                  ") than the file's owner or this one, so it was left alone: "
                                  "let the file's owner run the tool on the file, or remove the "
                                  "journal once the file is known to be right"};
        return Judge(file, journalPath, ReadJournal(journalPath, *named), target, observe);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return {rrFailed, std::string("the interrupted write could not be completed: ") + e.what()};
    }
}

TKvRecovery CheckEarlierJournal(const std::string& path) {
    const std::string journalPath = path + kEarlierJournalSuffix;
    if (!platform::PathState(journalPath, false)) return {};
    return {rrFailed, "\"" + journalPath +
                          "\" is the journal of a final write that an earlier version of this "
                          "tool did not finish, which this version cannot replay: run that "
                          "version once on the file to complete the write, or remove the "
                          "journal once the file is known to be right"};
}

TKvRecovery RecoverTableUpdate(const std::string& path) {
    if (TKvRecovery earlier = CheckEarlierJournal(path); earlier.Result != rrNone) return earlier;
    std::string journalPath;
    try {
        journalPath = SigningJournalPathOf(path);
    } catch (const platform::EPlatformError& e) {
        return {rrFailed, e.what()};
    }
    if (journalPath.empty() || !platform::PathState(journalPath, false)) return {};
    std::unique_ptr<platform::TQoFileStream> file;
    try {
        file = platform::OpenFileStream(path, platform::fmOpenReadWrite);
    } catch (const platform::EPlatformError& e) {
        return {rrBusy, e.what()};
    }
    return RecoverTableUpdate(*file);
}

}  // namespace tessary
