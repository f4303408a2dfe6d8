// The generic ASN.1 tag tree through which every DER/BER structure is read and written:
// constrained (constructed) tags own ordered children, simple (primitive) tags own content.
//
// Reading: create a root with TQoASN1ConstrainedTag::CreateInstance(), call LoadFromBytes (or
// LoadFromBuffer/LoadFromStream); the root stands for no element itself, its children are the
// top-level elements of the input. Walk with Count()/GetField(i) (nullptr out of range), test
// with CheckType(tagId, constrained), or use GetSimple/GetConstrained which do both.
// A failure inside a nested definite-length element does NOT fail the load (the element keeps
// what it read): always check the counts and identifiers you expect.
//
// Writing: AddConstrained(0x30) / AddSimple(0x02, bytes) (or AddField + GetField), then
// SaveToBytes() on the tag to encode (DER definite lengths unless UndefSize is set).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "asn1/asn1_limits.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"
#include "util/stream.h"

namespace tessary {

class TQoASN1SimpleTag;
class TQoASN1ConstrainedTag;

enum TKvASN1DataSourceType : int { dstBuffer, dstStream, dstVirtual };
enum TKvASN1StreamAccess : int { saStoreStream };

// Where a simple tag's content lives: a byte array it owns, a range of a stream it does not own
// (which must outlive the tag), or a virtual source asked for data on demand.
class TQoASN1DataSource {
  public:
    // (start index, buffer, maximum size) -> octets delivered.
    using TKvVirtualDataNeededEvent =
        std::function<int64_t(int64_t startIndex, uint8_t* buffer, int64_t maxSize)>;

    void Init(ByteView content);
    void Init(const void* data, int64_t length);
    // Stream range; size 0 means from offset to the end of the stream.
    void Init(TQoStream& stream, int64_t offset, int64_t size);
    // From the stream's current position; with unknownSize, read until the stream ends.
    void Init(TQoStream& stream, bool unknownSize);
    void InitVirtual(int64_t size);

    // Copies up to size octets from offset on; returns the octets delivered.
    int64_t Read(uint8_t* buffer, int64_t size, int64_t offset) const;
    // The whole content (empty for a virtual source without handler or with SkipVirtualData).
    ByteArray ToBuffer() const;
    int64_t Size() const;
    void Clone(TQoASN1DataSource& target) const;
    void CloneVirtual(TQoASN1DataSource& target) const;

    TKvASN1DataSourceType SourceType() const noexcept { return FSourceType; }
    bool UnknownSize() const noexcept { return FUnknownSize; }
    bool SkipVirtualData() const noexcept { return FSkipVirtualData; }
    void SetSkipVirtualData(bool value) noexcept { FSkipVirtualData = value; }
    // The content of a buffer source, without copying (empty for other kinds).
    ByteView BufferView() const noexcept {
        return FSourceType == dstBuffer ? ByteView(FContent) : ByteView();
    }

    TKvVirtualDataNeededEvent OnVirtualDataNeeded;

  private:
    TQoStream* FContentStream = nullptr;
    int64_t FContentOffset = 0;
    int64_t FContentSize = 0;
    // Wiped when released: decrypted key structures are read into tags too.
    SecureByteVector FContent;
    bool FUnknownSize = false;
    TKvASN1DataSourceType FSourceType = dstBuffer;
    bool FSkipVirtualData = false;
};

class TQoASN1CustomTag {
  public:
    virtual ~TQoASN1CustomTag() = default;
    TQoASN1CustomTag(const TQoASN1CustomTag&) = delete;
    TQoASN1CustomTag& operator=(const TQoASN1CustomTag&) = delete;

    // Identifier octet: class (bits 8-7), constructed flag (0x20), tag number (bits 5-1).
    uint8_t TagId() const noexcept { return FTagId; }
    void SetTagId(uint8_t value) noexcept { FTagId = value; }
    uint8_t TagNum() const noexcept { return FTagId & 0x1F; }
    // false: saving writes the content alone, without identifier and length.
    bool WriteHeader() const noexcept { return FWriteHeader; }
    void SetWriteHeader(bool value) noexcept { FWriteHeader = value; }
    // Save with indefinite length (0x80 ... 00 00); set by loads for elements that had it.
    bool UndefSize() const noexcept { return FUndefSize; }
    void SetUndefSize(bool value) noexcept { FUndefSize = value; }

    // Recorded by loads: offset of the first octet from the start of the outermost input,
    // header plus content length, header length, content length.
    int64_t TagOffset() const noexcept { return FTagOffset; }
    int64_t TagSize() const noexcept { return FTagSize; }
    int32_t TagHeaderSize() const noexcept { return FTagHeaderSize; }
    int64_t TagContentSize() const noexcept { return FTagContentSize; }
    // 0 for a root, parent's depth + 1 for a child.
    int32_t Depth() const noexcept { return FDepth; }

    virtual bool IsConstrained() const noexcept = 0;
    // Identifier octet and kind both match.
    bool CheckType(uint8_t tagId, bool constrained) const noexcept {
        return FTagId == tagId && IsConstrained() == constrained;
    }

    // The number of octets saving would produce.
    virtual int64_t EncodedSize() const = 0;
    // Whether some content's size is not known before it is written (unknown-size streams).
    virtual bool HasUnknownSize() const = 0;

    // The encoding in one call.
    ByteArray SaveToBytes() const;
    // Writes the element at the stream's current position (indefinite lengths where sizes are
    // not known in advance; see TQoASN1SimpleTag::FragmentSize).
    virtual void SaveToStream(TQoStream& stream) const = 0;

    virtual bool LoadFromBuffer(const void* buffer, int64_t size);
    virtual bool LoadFromStream(TQoStream& stream, int64_t count);

    // Downcasts; nullptr when the tag is of the other kind.
    TQoASN1SimpleTag* AsSimple() noexcept;
    const TQoASN1SimpleTag* AsSimple() const noexcept;
    TQoASN1ConstrainedTag* AsConstrained() noexcept;
    const TQoASN1ConstrainedTag* AsConstrained() const noexcept;

  protected:
    TQoASN1CustomTag() = default;
    // Writes the full encoding into out (which has room for EncodedSize() octets).
    virtual void WriteTo(uint8_t*& out) const = 0;

  private:
    friend class TQoASN1ConstrainedTag;
    friend struct Asn1TreeLoader;

    uint8_t FTagId = 0;
    bool FWriteHeader = true;
    bool FUndefSize = false;
    int64_t FTagOffset = 0;
    int64_t FTagSize = 0;
    int32_t FTagHeaderSize = 0;
    int64_t FTagContentSize = 0;
    int32_t FDepth = 0;
};

class TQoASN1SimpleTag : public TQoASN1CustomTag {
  public:
    using TKvNotifyEvent = std::function<void(const TQoASN1SimpleTag& sender)>;

    static std::unique_ptr<TQoASN1SimpleTag> CreateInstance();
    TQoASN1SimpleTag() = default;

    bool IsConstrained() const noexcept override { return false; }

    // A copy of the content (read from the data source).
    ByteArray Content() const { return FDataSource.ToBuffer(); }
    // Replaces the content with a copy of value (a buffer source).
    void SetContent(ByteView value) { FDataSource.Init(value); }
    // The content without copying; empty unless the content is held in memory (it always is,
    // except for contents that a stream load with MaxSimpleTagLength left in the stream).
    ByteView ContentView() const noexcept { return FDataSource.BufferView(); }
    int64_t ContentSize() const { return FDataSource.Size(); }

    TQoASN1DataSource& DataSource() noexcept { return FDataSource; }
    const TQoASN1DataSource& DataSource() const noexcept { return FDataSource; }
    // Above 0: streaming writes the content in fragments of this size.
    int32_t FragmentSize() const noexcept { return FFragmentSize; }
    void SetFragmentSize(int32_t value) noexcept { FFragmentSize = value; }

    TKvNotifyEvent OnContentWriteBegin;
    TKvNotifyEvent OnContentWriteEnd;

    int64_t EncodedSize() const override;
    bool HasUnknownSize() const override;
    void SaveToStream(TQoStream& stream) const override;

  protected:
    void WriteTo(uint8_t*& out) const override;

  private:
    using TKvPieceWriter = std::function<void(const uint8_t*, int64_t)>;
    void WriteContent(const TKvPieceWriter& writePiece) const;
    void SaveWithLengthAfter(TQoStream& stream) const;
    TQoASN1DataSource FDataSource;
    int32_t FFragmentSize = 0;
};

class TQoASN1ConstrainedTag : public TQoASN1CustomTag {
  public:
    static std::unique_ptr<TQoASN1ConstrainedTag> CreateInstance();
    TQoASN1ConstrainedTag() = default;

    bool IsConstrained() const noexcept override { return true; }

    int32_t Count() const noexcept { return static_cast<int32_t>(FList.size()); }
    // Appends a new child (constrained or simple) and returns its index.
    int32_t AddField(bool constrained);
    // The child at index, or nullptr when index is outside 0..Count()-1.
    TQoASN1CustomTag* GetField(int32_t index) noexcept;
    const TQoASN1CustomTag* GetField(int32_t index) const noexcept;
    // Frees the child and returns true, or returns false for an index out of range.
    bool RemoveField(int32_t index);
    // Frees all children.
    void Clear() noexcept;

    // Building helpers: append a child with the identifier (and content) given.
    TQoASN1SimpleTag& AddSimple(uint8_t tagId, ByteView content = {});
    TQoASN1ConstrainedTag& AddConstrained(uint8_t tagId);
    // Appends an element that is already encoded (e.g. a certificate): a simple tag that saves
    // its content verbatim (WriteHeader false); its TagId is the encoding's first octet.
    TQoASN1SimpleTag& AddEncoded(ByteView encodedElement);
    // Appends an existing tag (its depth is updated) and returns it.
    TQoASN1CustomTag& AddTag(std::unique_ptr<TQoASN1CustomTag> tag);

    // Walking helpers: the child at index when it has this identifier and kind, else nullptr.
    const TQoASN1SimpleTag* GetSimple(int32_t index, uint8_t tagId) const noexcept;
    const TQoASN1ConstrainedTag* GetConstrained(int32_t index, uint8_t tagId) const noexcept;
    TQoASN1SimpleTag* GetSimple(int32_t index, uint8_t tagId) noexcept;
    TQoASN1ConstrainedTag* GetConstrained(int32_t index, uint8_t tagId) noexcept;

    // Parses every element of the input and appends them as children (children already present
    // stay). False on malformed or truncated input or nesting deeper than asn1MaxTreeDepth; the
    // children read so far stay. Input above asn1MaxBufferLength raises
    // EQoASN1RestrictionViolationError 518.
    bool LoadFromBuffer(const void* buffer, int64_t size) override;
    bool LoadFromBytes(ByteView input) {
        return LoadFromBuffer(input.data(), int64_t(input.size()));
    }
    // Reads only the first complete element; returns the octets consumed, or -1 on failure.
    int64_t LoadFromBufferSingle(const void* buffer, int64_t size);
    // From the stream's current position over count octets (0: to the end of the stream).
    // With MaxSimpleTagLength set, longer primitive contents (INTEGER excepted) are not copied:
    // their tags refer to the stream, which must then outlive the tree.
    bool LoadFromStream(TQoStream& stream, int64_t count) override;
    int64_t LoadFromStreamSingle(TQoStream& stream, int64_t count);

    int32_t MaxSimpleTagLength() const noexcept { return FMaxSimpleTagLength; }
    void SetMaxSimpleTagLength(int32_t value) noexcept { FMaxSimpleTagLength = value; }
    TKvASN1StreamAccess StreamAccess() const noexcept { return FStreamAccess; }
    void SetStreamAccess(TKvASN1StreamAccess value) noexcept { FStreamAccess = value; }

    int64_t EncodedSize() const override;
    bool HasUnknownSize() const override;
    void SaveToStream(TQoStream& stream) const override;

    auto begin() const noexcept { return FList.begin(); }
    auto end() const noexcept { return FList.end(); }

  protected:
    void WriteTo(uint8_t*& out) const override;

  private:
    friend struct Asn1TreeLoader;

    int64_t ContentLength() const;

    std::vector<std::unique_ptr<TQoASN1CustomTag>> FList;
    int32_t FMaxSimpleTagLength = 0;
    TKvASN1StreamAccess FStreamAccess = saStoreStream;
};

// Identifier octet and the shortest DER length octets for length.
ByteArray Asn1TagHeader(uint8_t tagId, int64_t length);

// The octets of a loaded element as they stand in source, the outermost input it was loaded
// from; empty when its recorded offset and size do not lie inside source.
ByteView Asn1ReceivedBytes(const TQoASN1CustomTag& tag, ByteView source);

}  // namespace tessary
