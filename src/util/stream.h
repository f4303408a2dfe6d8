// The byte stream that files, memory buffers and the ASN.1 loader share: read, write, seek,
// size, position and truncation. A stream given by a caller is never closed by the callee.
#pragma once

#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

enum TKvSeekOrigin : int { soBeginning, soCurrent, soEnd };

class TQoStream {
  public:
    virtual ~TQoStream() = default;

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes count bytes and returns how many were written; a failure raises.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position and returns the new one.
    virtual int64_t Seek(int64_t offset, TKvSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    // Changes the size (truncates or extends); a failure raises.
    virtual void SetSize(int64_t newSize) = 0;
    // Puts what was written on the storage behind the stream before it returns (a file stream
    // waits for the disk); a failure raises. Streams without storage have nothing to do.
    virtual void Flush() {}

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Writes the whole buffer, raising when less was written.
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteBytes(ByteView bytes) {
        WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    // Reads up to count bytes from the current position.
    ByteArray ReadBytes(int64_t count);
};

// A stream over a growable byte buffer it owns.
class TQoMemoryStream : public TQoStream {
  public:
    TQoMemoryStream() = default;
    explicit TQoMemoryStream(ByteArray bytes) : FData(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TKvSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    const ByteArray& Bytes() const noexcept { return FData; }
    ByteArray& Bytes() noexcept { return FData; }

  private:
    ByteArray FData;
    int64_t FPosition = 0;
};

}  // namespace tessary
