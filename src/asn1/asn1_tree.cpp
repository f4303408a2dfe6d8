#include "asn1/asn1_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr int64_t kStreamPiece = 32768;

// Counts the identifier octet plus the length octets. Below 128 the length fits in one octet,
// giving 2; above that comes a count octet and then the length itself, so 128 gives 3 and 256
// gives 4.
int HeaderLength(int64_t length) noexcept {
    if (length < 0x80) return 2;
    int n = 0;
    for (uint64_t v = static_cast<uint64_t>(length); v != 0; v >>= 8) ++n;
    return 2 + n;
}

// The tree keeps one identifier octet per tag, so the header is that octet and the writer's
// length octets.
void PutHeader(uint8_t*& out, uint8_t tagId, int64_t length) {
    struct TSink {
        uint8_t*& At;
        void push_back(uint8_t b) { *At++ = b; }
    } sink{out};
    sink.push_back(tagId);
    DerAppendLength(sink, static_cast<uint64_t>(length));
}

void WriteHeaderToStream(TQoStream& stream, uint8_t tagId, int64_t length) {
    // The longest header is one identifier octet, one count octet and eight length octets.
    uint8_t header[10];
    uint8_t* p = header;
    PutHeader(p, tagId, length);
    stream.WriteBuffer(header, p - header);
}

void WriteEoc(TQoStream& stream) {
    static constexpr uint8_t kEoc[2] = {0, 0};
    stream.WriteBuffer(kEoc, 2);
}

}  // namespace

ByteArray Asn1TagHeader(uint8_t tagId, int64_t length) {
    ByteArray out(static_cast<size_t>(HeaderLength(length)));
    uint8_t* p = out.data();
    PutHeader(p, tagId, length);
    return out;
}

ByteView Asn1ReceivedBytes(const TQoASN1CustomTag& tag, ByteView source) {
    if (tag.TagOffset() < 0 || tag.TagSize() <= 0) return {};
    const auto offset = static_cast<uint64_t>(tag.TagOffset());
    const auto size = static_cast<uint64_t>(tag.TagSize());
    if (offset > source.size() || size > source.size() - offset) return {};
    return source.subspan(offset, size);
}

// ---- TQoASN1DataSource ----

void TQoASN1DataSource::Init(ByteView content) {
    *this = TQoASN1DataSource();
    // The reset just before has dropped the old stream reference, handler and skip flag, so
    // nothing of the former kind of source shows through.
    FContent.assign(content.begin(), content.end());
}

void TQoASN1DataSource::Init(const void* data, int64_t length) {
    Init(BytesFromMemory(data, length));
}

void TQoASN1DataSource::Init(TQoStream& stream, int64_t offset, int64_t size) {
    *this = TQoASN1DataSource();
    FSourceType = dstStream;
    FContentStream = &stream;
    FContentOffset = offset;
    FContentSize = size != 0 ? size : std::max<int64_t>(stream.Size() - offset, 0);
}

void TQoASN1DataSource::Init(TQoStream& stream, bool unknownSize) {
    if (!unknownSize) {
        // The size is fixed now, from the current position: at position 10 of a 50-octet stream
        // the source covers 40 octets, even if the stream grows later.
        const int64_t pos = stream.Position();
        Init(stream, pos, std::max<int64_t>(stream.Size() - pos, 0));
        return;
    }
    *this = TQoASN1DataSource();
    FSourceType = dstStream;
    FContentStream = &stream;
    // FContentSize stays 0 here, so Size() reports 0 and callers have to test UnknownSize() before
    // relying on it.
    FUnknownSize = true;
}

void TQoASN1DataSource::InitVirtual(int64_t size) {
    // The handler is carried over the reset, so it may be set before this call. The skip flag is
    // not, so SetSkipVirtualData has to come after it.
    auto handler = std::move(OnVirtualDataNeeded);
    *this = TQoASN1DataSource();
    OnVirtualDataNeeded = std::move(handler);
    FSourceType = dstVirtual;
    FContentSize = size;
}

// May deliver less than asked, and returns 0 for a negative offset or one past the end. Callers
// therefore treat 0 as the end of the content.
int64_t TQoASN1DataSource::Read(uint8_t* buffer, int64_t size, int64_t offset) const {
    if (size <= 0 || offset < 0) return 0;
    switch (FSourceType) {
        case dstBuffer: {
            const int64_t n = std::min(size, static_cast<int64_t>(FContent.size()) - offset);
            if (n <= 0) return 0;
            std::memcpy(buffer, FContent.data() + offset, static_cast<size_t>(n));
            return n;
        }
        case dstStream: {
            // The offset is ignored and reading goes on wherever the stream stands, so the content
            // can be taken once, in order, and nothing else may move the stream meanwhile.
            if (FUnknownSize) return FContentStream->Read(buffer, size);  // sequential
            const int64_t n = std::min(size, FContentSize - offset);
            if (n <= 0) return 0;
            // Seeking before each read lets several tags refer to ranges of one stream without
            // depending on where the last reader left it.
            FContentStream->SetPosition(FContentOffset + offset);
            int64_t done = 0;
            // A stream may hand over fewer octets than requested, so reading goes on until the
            // range is filled or the stream gives nothing more.
            while (done < n) {
                const int64_t got = FContentStream->Read(buffer + done, n - done);
                if (got <= 0) break;
                done += got;
            }
            return done;
        }
        case dstVirtual: {
            if (FSkipVirtualData || !OnVirtualDataNeeded) return 0;
            const int64_t n = std::min(size, FContentSize - offset);
            if (n <= 0) return 0;
            // The handler's answer is forced into 0..n, so the count returned cannot exceed the
            // space offered: with n = 100, an answer of 500 counts as 100 and -1 as 0.
            return std::clamp<int64_t>(OnVirtualDataNeeded(offset, buffer, n), 0, n);
        }
    }
    return 0;
}

ByteArray TQoASN1DataSource::ToBuffer() const {
    if (FSourceType == dstBuffer) return ByteArray(FContent.begin(), FContent.end());
    ByteArray out;
    if (FSourceType == dstStream && FUnknownSize) {
        uint8_t piece[kStreamPiece];
        for (;;) {
            const int64_t got = FContentStream->Read(piece, kStreamPiece);
            if (got <= 0) break;
            out.insert(out.end(), piece, piece + got);
        }
        return out;
    }
    if (FSourceType == dstVirtual && (FSkipVirtualData || !OnVirtualDataNeeded)) return out;
    // The buffer is sized for the announced content first, then cut to what Read delivered, so a
    // source that falls short gives a shorter result and not a padded one.
    out.resize(static_cast<size_t>(std::max<int64_t>(FContentSize, 0)));
    out.resize(static_cast<size_t>(Read(out.data(), static_cast<int64_t>(out.size()), 0)));
    return out;
}

int64_t TQoASN1DataSource::Size() const {
    return FSourceType == dstBuffer ? static_cast<int64_t>(FContent.size()) : FContentSize;
}

// A cloned stream source refers to the same stream object as the original, so that stream must
// outlive both. Buffer content is copied.
void TQoASN1DataSource::Clone(TQoASN1DataSource& target) const {
    if (&target != this) target = *this;
}

// Passes on the size alone. The target keeps its own handler, because InitVirtual preserves it.
void TQoASN1DataSource::CloneVirtual(TQoASN1DataSource& target) const {
    target.InitVirtual(Size());
}

// ---- TQoASN1CustomTag ----

ByteArray TQoASN1CustomTag::SaveToBytes() const {
    // WriteTo does no bounds checks, so the buffer is right only if EncodedSize makes the same
    // header decisions as WriteTo. A change to one needs the matching change in the other.
    ByteArray out(static_cast<size_t>(EncodedSize()));
    uint8_t* p = out.data();
    WriteTo(p);
    return out;
}

bool TQoASN1CustomTag::LoadFromBuffer(const void*, int64_t) { return false; }
bool TQoASN1CustomTag::LoadFromStream(TQoStream&, int64_t) { return false; }

// The downcasts rest on IsConstrained alone, so a further tag class deriving directly from the
// base would break them.
TQoASN1SimpleTag* TQoASN1CustomTag::AsSimple() noexcept {
    return IsConstrained() ? nullptr : static_cast<TQoASN1SimpleTag*>(this);
}
const TQoASN1SimpleTag* TQoASN1CustomTag::AsSimple() const noexcept {
    return IsConstrained() ? nullptr : static_cast<const TQoASN1SimpleTag*>(this);
}
TQoASN1ConstrainedTag* TQoASN1CustomTag::AsConstrained() noexcept {
    return IsConstrained() ? static_cast<TQoASN1ConstrainedTag*>(this) : nullptr;
}
const TQoASN1ConstrainedTag* TQoASN1CustomTag::AsConstrained() const noexcept {
    return IsConstrained() ? static_cast<const TQoASN1ConstrainedTag*>(this) : nullptr;
}

// ---- TQoASN1SimpleTag ----

std::unique_ptr<TQoASN1SimpleTag> TQoASN1SimpleTag::CreateInstance() {
    return std::make_unique<TQoASN1SimpleTag>();
}

int64_t TQoASN1SimpleTag::EncodedSize() const {
    const int64_t content = FDataSource.Size();
    if (!WriteHeader()) return content;
    // Indefinite form costs four octets whatever the content: identifier, 0x80 and two closing
    // zeros. With 10 octets of content that makes 14, against 12 in definite form.
    return UndefSize() ? content + 4 : content + HeaderLength(content);
}

bool TQoASN1SimpleTag::HasUnknownSize() const {
    // Fragments count as unknown size because their own headers add octets that EncodedSize leaves
    // out. Reporting it makes the enclosing tags stream with indefinite length.
    return FFragmentSize > 0 || FDataSource.UnknownSize();
}

void TQoASN1SimpleTag::WriteTo(uint8_t*& out) const {
    const int64_t content = FDataSource.Size();
    if (WriteHeader()) {
        if (UndefSize()) {
            *out++ = TagId();
            *out++ = 0x80;
        } else {
            PutHeader(out, TagId(), content);
        }
    }
    const int64_t got = FDataSource.Read(out, content, 0);
    // A source that delivers less than it announced (virtual data skipped) is padded so that
    // the output never holds uninitialised octets.
    if (got < content) std::memset(out + got, 0, static_cast<size_t>(content - got));
    // Moves on by the announced size, not by got, since the length octets already written promise
    // that many and the next sibling must start after them.
    out += content;
    if (WriteHeader() && UndefSize()) {
        *out++ = 0;
        *out++ = 0;
    }
}

// The content from the data source, in pieces of at most the fragment size.
void TQoASN1SimpleTag::WriteContent(const TKvPieceWriter& writePiece) const {
    if (OnContentWriteBegin) OnContentWriteBegin(*this);
    uint8_t piece[kStreamPiece];
    const int64_t pieceSize =
        FFragmentSize > 0 ? std::min<int64_t>(FFragmentSize, kStreamPiece) : kStreamPiece;
    const bool sequential = FDataSource.UnknownSize();
    for (int64_t offset = 0;;) {
        if (!sequential && offset >= FDataSource.Size()) break;
        const int64_t got = FDataSource.Read(piece, pieceSize, offset);
        if (got <= 0) break;
        writePiece(piece, got);
        offset += got;
    }
    if (OnContentWriteEnd) OnContentWriteEnd(*this);
}

// Content of a size not known beforehand: four placeholder length octets, patched once the
// content has been streamed.
void TQoASN1SimpleTag::SaveWithLengthAfter(TQoStream& stream) const {
    const uint8_t open[6] = {TagId(), 0x84, 0, 0, 0, 0};
    stream.WriteBuffer(open, 6);
    const int64_t lengthPos = stream.Position() - 4;
    int64_t total = 0;
    WriteContent([&](const uint8_t* p, int64_t n) {
        stream.WriteBuffer(p, n);
        total += n;
    });
    if (total > 0xFFFFFFFFLL) throw EQoASN1Error(asn1ErrSizeTooLarge, "Block size too large");
    const int64_t endPos = stream.Position();
    const uint8_t length[4] = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8),
                               uint8_t(total)};
    stream.SetPosition(lengthPos);
    stream.WriteBuffer(length, 4);
    stream.SetPosition(endPos);
}

void TQoASN1SimpleTag::SaveToStream(TQoStream& stream) const {
    const uint8_t tagId = TagId();

    if (!WriteHeader()) {
        WriteContent([&](const uint8_t* p, int64_t n) { stream.WriteBuffer(p, n); });
        return;
    }
    if (FDataSource.SourceType() == dstVirtual && FDataSource.SkipVirtualData()) {
        WriteHeaderToStream(stream, tagId, FDataSource.Size());
        return;
    }
    if (FFragmentSize > 0) {
        if (tagId & 0x20) {
            const uint8_t open[2] = {tagId, 0x80};
            stream.WriteBuffer(open, 2);
            WriteContent([&](const uint8_t* p, int64_t n) {
                WriteHeaderToStream(stream, static_cast<uint8_t>(tagId & ~0x20), n);
                stream.WriteBuffer(p, n);
            });
            WriteEoc(stream);
        } else {
            WriteContent([&](const uint8_t* p, int64_t n) {
                WriteHeaderToStream(stream, tagId, n);
                stream.WriteBuffer(p, n);
            });
        }
        return;
    }
    if (FDataSource.UnknownSize()) {
        SaveWithLengthAfter(stream);
        return;
    }
    if (UndefSize()) {
        const uint8_t open[2] = {tagId, 0x80};
        stream.WriteBuffer(open, 2);
    } else {
        WriteHeaderToStream(stream, tagId, FDataSource.Size());
    }
    WriteContent([&](const uint8_t* p, int64_t n) { stream.WriteBuffer(p, n); });
    if (UndefSize()) WriteEoc(stream);
}

// ---- TQoASN1ConstrainedTag ----

std::unique_ptr<TQoASN1ConstrainedTag> TQoASN1ConstrainedTag::CreateInstance() {
    return std::make_unique<TQoASN1ConstrainedTag>();
}

int32_t TQoASN1ConstrainedTag::AddField(bool constrained) {
    if (constrained)
        AddTag(std::make_unique<TQoASN1ConstrainedTag>());
    else
        AddTag(std::make_unique<TQoASN1SimpleTag>());
    return Count() - 1;
}

// Takes ownership; tag must not be null. The reference returned stays valid while the list grows,
// because the list holds pointers and the tag itself does not move. It ends when the child is
// removed or the parent is destroyed.
TQoASN1CustomTag& TQoASN1ConstrainedTag::AddTag(std::unique_ptr<TQoASN1CustomTag> tag) {
    tag->FDepth = FDepth + 1;
    FList.push_back(std::move(tag));
    return *FList.back();
}

TQoASN1CustomTag* TQoASN1ConstrainedTag::GetField(int32_t index) noexcept {
    return index >= 0 && index < Count() ? FList[static_cast<size_t>(index)].get() : nullptr;
}

const TQoASN1CustomTag* TQoASN1ConstrainedTag::GetField(int32_t index) const noexcept {
    return index >= 0 && index < Count() ? FList[static_cast<size_t>(index)].get() : nullptr;
}

bool TQoASN1ConstrainedTag::RemoveField(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    // Later children move down by one index, so a loop that removes while walking should run from
    // the end.
    FList.erase(FList.begin() + index);
    return true;
}

void TQoASN1ConstrainedTag::Clear() noexcept { FList.clear(); }

TQoASN1SimpleTag& TQoASN1ConstrainedTag::AddSimple(uint8_t tagId, ByteView content) {
    auto& tag = static_cast<TQoASN1SimpleTag&>(AddTag(std::make_unique<TQoASN1SimpleTag>()));
    tag.SetTagId(tagId);
    tag.SetContent(content);
    return tag;
}

TQoASN1ConstrainedTag& TQoASN1ConstrainedTag::AddConstrained(uint8_t tagId) {
    auto& tag =
        static_cast<TQoASN1ConstrainedTag&>(AddTag(std::make_unique<TQoASN1ConstrainedTag>()));
    tag.SetTagId(tagId);
    return tag;
}

TQoASN1SimpleTag& TQoASN1ConstrainedTag::AddEncoded(ByteView encodedElement) {
    auto& tag = AddSimple(encodedElement.empty() ? 0 : encodedElement[0], encodedElement);
    // The content already starts with its own identifier and length, so writing a header would
    // wrap it a second time. The tag is of the simple kind even when its identifier is 0x30, so
    // GetConstrained does not find it.
    tag.SetWriteHeader(false);
    return tag;
}

const TQoASN1SimpleTag* TQoASN1ConstrainedTag::GetSimple(int32_t index,
                                                         uint8_t tagId) const noexcept {
    // GetField yields nullptr for an index out of range, so a missing child and one of the wrong
    // type look the same to the caller.
    const TQoASN1CustomTag* tag = GetField(index);
    return tag && tag->CheckType(tagId, false) ? tag->AsSimple() : nullptr;
}

const TQoASN1ConstrainedTag* TQoASN1ConstrainedTag::GetConstrained(int32_t index,
                                                                   uint8_t tagId) const noexcept {
    const TQoASN1CustomTag* tag = GetField(index);
    return tag && tag->CheckType(tagId, true) ? tag->AsConstrained() : nullptr;
}

TQoASN1SimpleTag* TQoASN1ConstrainedTag::GetSimple(int32_t index, uint8_t tagId) noexcept {
    return const_cast<TQoASN1SimpleTag*>(std::as_const(*this).GetSimple(index, tagId));
}

TQoASN1ConstrainedTag* TQoASN1ConstrainedTag::GetConstrained(int32_t index,
                                                             uint8_t tagId) noexcept {
    return const_cast<TQoASN1ConstrainedTag*>(std::as_const(*this).GetConstrained(index, tagId));
}

// Recomputed over the whole subtree at each call, with nothing cached, so children may be changed
// freely between saves.
int64_t TQoASN1ConstrainedTag::ContentLength() const {
    int64_t total = 0;
    for (const auto& child : FList) total += child->EncodedSize();
    return total;
}

int64_t TQoASN1ConstrainedTag::EncodedSize() const {
    const int64_t content = ContentLength();
    if (!WriteHeader()) return content;
    return UndefSize() ? content + 4 : content + HeaderLength(content);
}

bool TQoASN1ConstrainedTag::HasUnknownSize() const {
    return std::any_of(FList.begin(), FList.end(),
                       [](const auto& child) { return child->HasUnknownSize(); });
}

void TQoASN1ConstrainedTag::WriteTo(uint8_t*& out) const {
    if (WriteHeader()) {
        if (UndefSize()) {
            *out++ = TagId();
            *out++ = 0x80;
        } else {
            PutHeader(out, TagId(), ContentLength());
        }
    }
    for (const auto& child : FList) child->WriteTo(out);
    if (WriteHeader() && UndefSize()) {
        *out++ = 0;
        *out++ = 0;
    }
}

void TQoASN1ConstrainedTag::SaveToStream(TQoStream& stream) const {
    // One descendant of unknown size makes all its ancestors indefinite, so the streamed encoding
    // can differ from the one SaveToBytes gives for the same tree.
    const bool indefinite = UndefSize() || HasUnknownSize();
    if (WriteHeader()) {
        if (indefinite) {
            const uint8_t open[2] = {TagId(), 0x80};
            stream.WriteBuffer(open, 2);
        } else {
            WriteHeaderToStream(stream, TagId(), ContentLength());
        }
    }
    for (const auto& child : FList) child->SaveToStream(stream);
    if (WriteHeader() && indefinite) WriteEoc(stream);
}

// ---- Loading ----

// The input of one load: a buffer, or a range of a stream read through a small window. Nested
// definite-length elements are loaded over a narrowed Limit of the same input, so no load ever
// copies the input.
struct Asn1Input {
    ByteView Data;
    TQoStream* Stream = nullptr;
    int64_t Base = 0;   // stream position of offset 0
    int64_t Pos = 0;    // offset from the start of the input
    int64_t Limit = 0;  // reads stop here
    // Allocated on the first stream read and reused, never cleared: only the WindowLength
    // bytes read into it are looked at.
    std::unique_ptr<uint8_t[]> Window;
    int64_t WindowStart = 0;
    int64_t WindowLength = 0;

    int64_t Read(uint8_t* buffer, int64_t count) {
        // Clipping to Limit keeps a nested element from reading its parent's following octets,
        // even when the window already holds them.
        count = std::min(count, Limit - Pos);
        if (count <= 0) return 0;
        if (!Stream) {
            std::memcpy(buffer, Data.data() + Pos, static_cast<size_t>(count));
            Pos += count;
            return count;
        }
        if (Pos < WindowStart || Pos >= WindowStart + WindowLength) {
            // A large read goes straight to the caller's buffer, saving a copy through the window.
            if (count >= kStreamPiece) return ReadDirect(buffer, count);
            Stream->SetPosition(Base + Pos);
            if (!Window) Window = std::make_unique_for_overwrite<uint8_t[]>(kStreamPiece);
            const int64_t got = Stream->Read(Window.get(), kStreamPiece);
            WindowStart = Pos;
            WindowLength = std::max<int64_t>(got, 0);
            if (got <= 0) return 0;
        }
        // Returns only what the window still holds: with a full window from offset 0, Pos at 32760
        // and a count of 20, this gives 8 octets and the next call refills from 32768.
        const int64_t n = std::min(count, WindowStart + WindowLength - Pos);
        std::memcpy(buffer, Window.get() + (Pos - WindowStart), static_cast<size_t>(n));
        Pos += n;
        return n;
    }

    // Reads until count octets arrived or the input ended; returns how many arrived.
    int64_t ReadFully(uint8_t* buffer, int64_t count) {
        int64_t done = 0;
        while (done < count) {
            const int64_t got = Read(buffer + done, count - done);
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    int64_t ReadDirect(uint8_t* buffer, int64_t count) {
        Stream->SetPosition(Base + Pos);
        const int64_t got = Stream->Read(buffer, count);
        if (got > 0) Pos += got;
        return std::max<int64_t>(got, 0);
    }

    // Moves the cursor without touching the stream. The next Read compares Pos with the window and
    // seeks if it has left it.
    int64_t Skip(int64_t count) {
        count = std::clamp<int64_t>(count, 0, Limit - Pos);
        Pos += count;
        return count;
    }
};

// Loads elements into a tree by the lenient rules of the tag tree: BER lengths, a malformed
// nested element keeping what it read while its parent goes on. Identifier and length octets
// are decoded by the DER reader (under arLenient, the forms the tree has always taken).
struct Asn1TreeLoader {
    Asn1Input& In;
    int32_t MaxSimpleTagLength;  // applied to stream loads only
    uint8_t Identifier = 0;      // the first octet of the header read last

    // Identifier octet, up to a hundred tag number octets (as the event reader takes), a
    // length octet and eight length octets.
    static constexpr int64_t kMaxHeader = 110;

    static bool IsFatal(const std::exception& e) { return ExceptionFilter().HandleException(e); }

    [[noreturn]] static void Malformed() {
        throw EQoASN1ReadError(asn1ErrInvalidSequence, "Invalid ASN1 sequence");
    }

    // The header at In.Pos, which is moved past it.
    TKvAsn1Header ReadHeader() {
        uint8_t octets[kMaxHeader];
        const int64_t start = In.Pos;
        const int64_t got = In.ReadFully(octets, kMaxHeader);
        In.Pos = start;
        Identifier = got > 0 ? octets[0] : 0;
        const TKvAsn1Header h =
            Asn1ReadHeader(ByteView(octets, static_cast<size_t>(got)), arLenient);
        In.Pos += static_cast<int64_t>(h.HeaderSize);
        return h;
    }

    // The end-of-contents pair at In.Pos, if that is what comes.
    bool ReadEndOfContents() {
        uint8_t pair[2] = {0xFF, 0xFF};
        const int64_t start = In.Pos;
        const int64_t got = In.ReadFully(pair, 2);
        In.Pos = start;
        if (got < 1 || pair[0] != 0x00) return false;
        if (got < 2 || pair[1] != 0x00)
            throw EQoASN1Error(asn1ErrInvalidSequence, "Invalid ASN1 Sequence");
        In.Pos += 2;
        return true;
    }

    // Loads the elements in [In.Pos, limit) as children of target. Raises on malformed input.
    void Load(TQoASN1ConstrainedTag& target, int64_t limit, bool single) {
        const int64_t savedLimit = In.Limit;
        In.Limit = std::min(limit, savedLimit);
        struct LimitGuard {
            Asn1Input& In;
            int64_t Saved;
            ~LimitGuard() { In.Limit = Saved; }
        } guard{In, savedLimit};

        std::vector<TQoASN1ConstrainedTag*> stack;  // open indefinite-length elements
        for (bool any = false; !(single && any && stack.empty()) && In.Pos < In.Limit; any = true) {
            const int64_t elementStart = In.Pos;
            if (ReadEndOfContents()) {
                if (stack.empty()) continue;  // stray end-of-contents: nothing to close
                TQoASN1ConstrainedTag* closed = stack.back();
                stack.pop_back();
                closed->FTagSize = In.Pos - closed->FTagOffset;
                closed->FTagContentSize = closed->FTagSize - closed->FTagHeaderSize - 2;
                continue;
            }
            const TKvAsn1Header h = ReadHeader();
            if (!h.Indefinite && h.Length > static_cast<uint64_t>(In.Limit - In.Pos))
                throw EQoASN1ReadError(asn1ErrSizeTooLarge, "Invalid size");
            TQoASN1ConstrainedTag& parent = stack.empty() ? target : *stack.back();
            if (parent.FDepth >= asn1MaxTreeDepth)
                throw EQoASN1RestrictionViolationError(asn1ErrDepthExceeded,
                                                       "Max ASN.1 tree depth exceeded");
            if (h.Tag.Constructed)
                AddConstructed(parent, h, elementStart, stack);
            else
                AddPrimitive(parent, h, elementStart);
        }
        if (!stack.empty()) throw EQoASN1Error(asn1ErrUnexpectedEnd, "Unexpected stream end");
    }

    // The identifier octet as read: a tag number in the long form keeps the long-form marker
    // (whatever the number), so that no such tag passes for a short-form one, the
    // end-of-contents octet least of all.
    uint8_t TagIdOf(const TKvAsn1Header&) const { return Identifier; }

    void AddConstructed(TQoASN1ConstrainedTag& parent, const TKvAsn1Header& h, int64_t elementStart,
                        std::vector<TQoASN1ConstrainedTag*>& stack) {
        auto& child = parent.AddConstrained(TagIdOf(h));
        child.FTagOffset = elementStart;
        child.FTagHeaderSize = static_cast<int32_t>(h.HeaderSize);
        if (h.Indefinite) {
            child.SetUndefSize(true);
            child.FTagSize = child.FTagHeaderSize;
            stack.push_back(&child);
            return;
        }
        const auto size = static_cast<int64_t>(h.Length);
        child.FTagContentSize = size;
        child.FTagSize = child.FTagHeaderSize + size;
        const int64_t contentStart = In.Pos;
        try {
            Load(child, contentStart + size, false);
        } catch (const EQoASN1RestrictionViolationError&) {
            throw;  // limits hold for the whole tree
        } catch (const std::exception& e) {
            if (IsFatal(e)) throw;
            // A malformed nested element keeps what it read; the parent goes on.
        }
        In.Pos = contentStart + size;
    }

    void AddPrimitive(TQoASN1ConstrainedTag& parent, const TKvAsn1Header& h, int64_t elementStart) {
        const auto size = static_cast<int64_t>(h.Length);
        const uint8_t tagId = TagIdOf(h);
        // A BIT STRING leads with its count of unused bits: 03 00 is malformed.
        if (h.Tag == TKvAsn1Tag(0x03) && size < 1) Malformed();
        auto& child = parent.AddSimple(tagId);
        child.FTagOffset = elementStart;
        child.FTagHeaderSize = static_cast<int32_t>(h.HeaderSize);
        child.FTagContentSize = size;
        child.FTagSize = child.FTagHeaderSize + size;
        if (In.Stream && MaxSimpleTagLength != 0 && size > MaxSimpleTagLength &&
            h.Tag.Number != 2) {
            // The content stays in the input stream.
            child.DataSource().Init(*In.Stream, In.Base + In.Pos, size);
            In.Pos += size;
            return;
        }
        SecureByteVector content(static_cast<size_t>(size));  // may be part of a decrypted key
        if (In.ReadFully(content.data(), size) != size) {
            parent.RemoveField(parent.Count() - 1);
            Malformed();
        }
        if (tagId == 0x02 && content.empty()) content.push_back(0x00);
        child.SetContent(content);
    }
};

namespace {

// Returns the octets consumed, or -1 for an error the filter does not class as fatal; fatal ones
// go on to the caller. Children added before the failure stay in target.
int64_t RunLoad(TQoASN1ConstrainedTag& target, Asn1Input& input, int32_t maxSimpleTagLength,
                bool single) {
    try {
        Asn1TreeLoader loader{input, maxSimpleTagLength};
        loader.Load(target, input.Limit, single);
        return input.Pos;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return -1;
    }
}

int64_t LoadBuffer(TQoASN1ConstrainedTag& target, const void* buffer, int64_t size,
                   int32_t maxSimpleTagLength, bool single) {
    // Thrown outside RunLoad, so an oversized buffer reaches the caller as an exception and not as
    // -1.
    if (size > asn1MaxBufferLength)
        throw EQoASN1RestrictionViolationError(asn1ErrBufferTooLarge,
                                               "Max ASN.1 buffer length exceeded");
    if (size < 0 || (size > 0 && buffer == nullptr)) return -1;
    Asn1Input input;
    input.Data = ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
    input.Limit = size;
    return RunLoad(target, input, maxSimpleTagLength, single);
}

int64_t LoadStream(TQoASN1ConstrainedTag& target, TQoStream& stream, int64_t count,
                   int32_t maxSimpleTagLength, bool single) {
    Asn1Input input;
    input.Stream = &stream;
    input.Base = stream.Position();
    const int64_t available = std::max<int64_t>(stream.Size() - input.Base, 0);
    input.Limit = count > 0 ? std::min(count, available) : available;
    const int64_t result = RunLoad(target, input, maxSimpleTagLength, single);
    // The window reads ahead, so the stream usually stands too far on. After a 12-octet element
    // loaded singly from position 100 it is set to 112, ready for the next one. This also happens
    // after a -1 result.
    stream.SetPosition(input.Base + input.Pos);
    return result;
}

}  // namespace

bool TQoASN1ConstrainedTag::LoadFromBuffer(const void* buffer, int64_t size) {
    return LoadBuffer(*this, buffer, size, FMaxSimpleTagLength, false) >= 0;
}

// The count returned lets a caller walk through concatenated elements: after a first element of 5
// octets, the next call starts at buffer + 5 with size - 5. Each call appends to the children
// already present.
int64_t TQoASN1ConstrainedTag::LoadFromBufferSingle(const void* buffer, int64_t size) {
    return LoadBuffer(*this, buffer, size, FMaxSimpleTagLength, true);
}

bool TQoASN1ConstrainedTag::LoadFromStream(TQoStream& stream, int64_t count) {
    return LoadStream(*this, stream, count, FMaxSimpleTagLength, false) >= 0;
}

int64_t TQoASN1ConstrainedTag::LoadFromStreamSingle(TQoStream& stream, int64_t count) {
    return LoadStream(*this, stream, count, FMaxSimpleTagLength, true);
}

}  // namespace tessary
