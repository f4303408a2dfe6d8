#include "authenticode/table_update.h"

#include <algorithm>

#include "authenticode/authenticode_errors.h"

namespace tessary {

namespace {

void Announce(const TKvUpdateObserver& observe, const TKvUpdateStep& step) {
    if (observe) observe(step);
}

void WriteAt(TQoStream& s, int64_t at, ByteView data, const TKvUpdateObserver& observe) {
    if (data.empty()) return;
    Announce(observe, {usWrite, utFile, at, data, 0});
    if (s.Seek(at, soBeginning) != at)
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "Seek error in the file");
    s.WriteBytes(data);
}

void SetSizeTo(TQoStream& s, int64_t size, const TKvUpdateObserver& observe) {
    Announce(observe, {usSetSize, utFile, 0, {}, size});
    s.SetSize(size);
}

void FlushFile(TQoStream& s, const TKvUpdateObserver& observe) {
    Announce(observe, {usFlush, utFile, 0, {}, 0});
    s.Flush();
}

// The checksum field and the directory entry go out in one write of the bytes between them,
// so that a failing write cannot leave one changed without the other.
ByteArray HeaderSpan(TQoStream& s, const TKvTableUpdate& u) {
    return ReadRegion(s, u.ChecksumFieldAt, u.DirectoryAt + 8 - u.ChecksumFieldAt);
}

ByteArray Patched(ByteArray span, const TKvTableUpdate& u) {
    const auto put = [&](int64_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            span[static_cast<size_t>(at) + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const int64_t directory = u.DirectoryAt - u.ChecksumFieldAt;
    put(0, u.Checksum);
    put(directory, u.TableOffset);
    put(directory + 4, u.TableSize);
    return span;
}

// After a failed write: the old header words and the old bytes under the new tail written
// back, and the old size. Each step of the way back is tried on its own, so that one refusal
// does not keep the others from running; the file counts as put back when it reads as before
// and that reached the disk. Once the old table is cut off it cannot come back.
bool PutBack(TQoStream& s, const TKvTableUpdate& u, const TKvUpdateObserver& observe,
             const ByteArray& oldHeader, const ByteArray& oldOverlap, bool cut) {
    const auto attempt = [&](auto&& step) {
        try {
            return step();
        } catch (const std::exception& again) {
            if (ExceptionFilter().HandleException(again)) throw;
            return false;
        }
    };
    attempt([&] {
        WriteAt(s, u.ChecksumFieldAt, oldHeader, observe);
        return true;
    });
    attempt([&] {
        WriteAt(s, u.Base, oldOverlap, observe);
        return true;
    });
    if (!cut)
        attempt([&] {
            if (s.Size() != u.OldSize) SetSizeTo(s, u.OldSize, observe);
            return true;
        });
    return !cut && attempt([&] {
        FlushFile(s, observe);
        return s.Size() == u.OldSize && HeaderSpan(s, u) == oldHeader &&
               ReadRegion(s, u.Base, static_cast<int64_t>(oldOverlap.size())) == oldOverlap;
    });
}

}  // namespace

void ApplyTableUpdate(TQoStream& s, const TKvTableUpdate& u, const TKvUpdateObserver& observe) {
    const int64_t newSize = u.NewSize();
    const int64_t overlapEnd = std::min(u.OldSize, newSize);
    const ByteView tail(u.Tail);
    // The old values of everything the write changes but the part that the cut removes: the
    // header words and the old bytes that the new tail covers.
    const ByteArray oldHeader = HeaderSpan(s, u);
    const ByteArray oldOverlap = ReadRegion(s, u.Base, overlapEnd - u.Base);
    const ByteArray newHeader = Patched(oldHeader, u);
    bool cut = false;
    try {
        if (newSize > u.OldSize)
            WriteAt(s, u.OldSize, tail.subspan(static_cast<size_t>(u.OldSize - u.Base)), observe);
        WriteAt(s, u.Base, tail.first(static_cast<size_t>(overlapEnd - u.Base)), observe);
        WriteAt(s, u.ChecksumFieldAt, newHeader, observe);
        if (newSize < u.OldSize) {
            try {
                SetSizeTo(s, newSize, observe);
            } catch (const std::exception& e) {
                if (ExceptionFilter().HandleException(e)) throw;
                throw EKorvaneError(AUTHENTICODE_ERROR_CANNOT_REMOVE,
                                    std::string("The file could not be cut: ") + e.what());
            }
            cut = true;
        }
        FlushFile(s, observe);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        if (!PutBack(s, u, observe, oldHeader, oldOverlap, cut))
            throw EQoRestoreFailedError(AUTHENTICODE_ERROR_RESTORE_FAILED,
                                        std::string("could not be put back as it was after a "
                                                    "failed write (") +
                                            e.what() + ")");
        // A cut that failed keeps its own code; every other failure that was undone has one.
        const auto* known = dynamic_cast<const EKorvaneError*>(&e);
        throw EQoWriteUndoneError(
            known && known->ErrorCode() == AUTHENTICODE_ERROR_CANNOT_REMOVE
                ? AUTHENTICODE_ERROR_CANNOT_REMOVE
                : AUTHENTICODE_ERROR_WRITE_UNDONE,
            std::string("could not be written (") + e.what() + "); it was put back as it was");
    }
}

void ReplayTableUpdate(TQoStream& s, const TKvTableUpdate& u, const TKvUpdateObserver& observe) {
    WriteAt(s, u.Base, u.Tail, observe);
    if (s.Size() != u.NewSize()) SetSizeTo(s, u.NewSize(), observe);
    WriteAt(s, u.ChecksumFieldAt, Patched(HeaderSpan(s, u), u), observe);
    FlushFile(s, observe);
}

ByteArray ReadRegion(TQoStream& s, int64_t at, int64_t count) {
    ByteArray bytes(static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (bytes.empty()) return bytes;
    if (s.Seek(at, soBeginning) != at || s.Read(bytes.data(), count) != count)
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "Read error in the file");
    return bytes;
}

}  // namespace tessary
