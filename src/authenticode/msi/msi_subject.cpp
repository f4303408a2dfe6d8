#include "authenticode/msi/msi_subject.h"

#include "asn1/asn1_encoding.h"
#include "authenticode/authenticode_errors.h"
#include "authenticode/msi/compound_file_writer.h"
#include "authenticode/msi/msi_digest.h"
#include "crypto/hash/hash_function.h"
#include "platform/file_replace.h"

namespace tessary {

namespace {

// The package SIP's identifier, as the SpcSipInfo of a package names it.
constexpr uint8_t kMsiSipGuid[16] = {0xF1, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A stream that announces every write before passing it on: the steps of the copy.
class TObservedStream : public TQoStream {
  public:
    TObservedStream(TQoStream& inner, const TKvUpdateObserver& observer)
        : FInner(inner), FObserver(observer) {}
    int64_t Read(void* buffer, int64_t count) override { return FInner.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        if (FObserver)
            FObserver({usWrite, utCopy, FInner.Position(),
                       ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)),
                       0});
        return FInner.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TKvSeekOrigin origin) override {
        return FInner.Seek(offset, origin);
    }
    int64_t Size() override { return FInner.Size(); }
    void SetSize(int64_t size) override { FInner.SetSize(size); }
    void Flush() override { FInner.Flush(); }

  private:
    TQoStream& FInner;
    const TKvUpdateObserver& FObserver;
};

}  // namespace

TQoMsiSubject::~TQoMsiSubject() { AbandonCopy(); }

void TQoMsiSubject::AbandonCopy() noexcept {
    if (!FCopy) return;
    try {
        FCopy->Writer.reset();
    } catch (...) {
        // Only the copy is lost, and it is deleted next.
    }
    FCopy->File.reset();
    platform::DeleteFileQuietly(FCopy->Path);
    FCopy.reset();
}

// Opens the copy beside the package and leaves the header's place for the final write; a copy
// that cannot be begun is made whole by the final write instead, which reports the failure.
void TQoMsiSubject::BeginCopy() {
    AbandonCopy();
    if (FPath.empty() || FReadOnly || FNoEarlyCopy) return;
    TKvStartedCopy copy;
    copy.Path = platform::TemporaryNameBeside(FPath);
    try {
        platform::DeleteFileQuietly(copy.Path);
        copy.File = platform::CreateNewFile(copy.Path);
    } catch (const platform::EPlatformError&) {
        return;
    }
    copy.Writer = std::make_unique<TQoBackgroundWriter>(*copy.File);
    copy.Writer->Write(ByteArray(FPackage->SectorSize(), 0));
    copy.Placed.assign(FPackage->Entries().size(), kCompoundNotPlaced);
    FCopy = std::move(copy);
}

int TQoMsiSubject::OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose) {
    try {
        FOwnedStream = platform::OpenFileStream(
            path, readOnly ? platform::fmOpenRead : platform::fmOpenReadWrite);
        FOpenState = FOwnedStream->State();
    } catch (const platform::EPlatformError&) {
        FOwnedStream.reset();
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FStream = FOwnedStream.get();
    FPath = path;
    return Attach(readOnly, purpose);
}

int TQoMsiSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FStream = &stream;
    return Attach(readOnly, purpose);
}

int TQoMsiSubject::Attach(bool readOnly, TKvSubjectPurpose purpose) {
    FReadOnly = readOnly;
    try {
        FPackage = std::make_unique<TQoCompoundFile>(*FStream);
    } catch (const EQoCompoundFileError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_BAD_PACKAGE;
    } catch (const platform::EPlatformError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_IO;
    }
    FSignatureEntry = FPackage->Find(0, kMsiSignatureStream);
    FExtendedEntry = FPackage->Find(0, kMsiSignatureExStream);
    // Only streams count: a storage of that name carries no signature.
    if (FSignatureEntry >= 0 && FPackage->Entries()[FSignatureEntry].Type != ceStream)
        FSignatureEntry = -1;
    if (FExtendedEntry >= 0 && FPackage->Entries()[FExtendedEntry].Type != ceStream)
        FExtendedEntry = -1;
    if (purpose == spSign && HasSignature()) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == spVerify && !HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return 0;
}

int TQoMsiSubject::SigningDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    try {
        FPreHash = FWriteExtended ? ComputeMsiPreHash(*FPackage, hashOID) : ByteArray{};
        BeginCopy();
        const uint64_t sector = FPackage->SectorSize();
        const auto padCopy = [&] {
            if (FCopy->Written % sector == 0) return;
            const ByteArray zeros(static_cast<size_t>(sector - FCopy->Written % sector), 0);
            FCopy->Writer->Write(zeros);
            FCopy->Written += zeros.size();
        };
        int current = -1;
        // The large streams go into the copy as they are hashed, each from a sector boundary.
        const auto toCopy = [&](int entry, ByteView piece) {
            if (FPackage->Entries()[entry].Size < kCompoundMiniStreamCutoff) return;
            if (entry != current) {
                padCopy();
                current = entry;
                FCopy->Placed[entry] = static_cast<uint32_t>(FCopy->Written / sector);
            }
            FCopy->Writer->Write(piece);
            FCopy->Written += piece.size();
        };
        digest = ComputeMsiDigest(*FPackage, hashOID, FPreHash,
                                  FCopy ? TKvMsiPieceSink(toCopy) : TKvMsiPieceSink{});
        if (FCopy) {
            padCopy();
            // Written out before the digest is handed on: no thread is left running while the
            // signature is made (a signer command may fork meanwhile).
            FCopy->Writer->Finish();
            FCopy->Writer.reset();
        }
        return 0;
    } catch (const EQoCompoundFileError&) {
        AbandonCopy();
        return AUTHENTICODE_ERROR_IO;
    } catch (const std::exception&) {
        // The copy failed (the disk is full, say): the final write makes it whole instead,
        // and reports what fails then.
        AbandonCopy();
        FNoEarlyCopy = true;
        return SigningDigest(hashOID, digest);
    }
}

int TQoMsiSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    try {
        ByteArray preHash;
        if (FExtendedEntry >= 0) {
            // The stored pre-hash must describe the package's metadata as it is: the digest
            // is computed over the metadata itself, so a stale stream shows as a fault here.
            preHash = ComputeMsiPreHash(*FPackage, hashOID);
            if (FPackage->ReadStreamBytes(FExtendedEntry, 1024) != preHash) {
                FFault = "the package's MsiDigitalSignatureEx stream does not match its entries";
                return AUTHENTICODE_ERROR_MALFORMED;
            }
        }
        digest = ComputeMsiDigest(*FPackage, hashOID, preHash);
        return 0;
    } catch (const EQoCompoundFileError&) {
        return AUTHENTICODE_ERROR_IO;
    }
}

ByteArray TQoMsiSubject::IndirectData(ByteView hashOID, ByteView digest) const {
    const ByteArray zero = Asn1WriteInteger(ByteArray{0x00});
    const ByteArray sipInfo = Asn1WriteSequence({Asn1WriteInteger(ByteArray{0x01}),
                                                 Asn1WriteOctetString(ByteView(kMsiSipGuid, 16)),
                                                 zero, zero, zero, zero, zero});
    const ByteArray data = Asn1WriteSequence({Asn1WriteOID(OID_SPC_SIPINFO), sipInfo});
    const ByteArray digestInfo =
        Asn1WriteSequence({Asn1WriteSequence({Asn1WriteOID(hashOID), Asn1WriteNull()}),
                           Asn1WriteOctetString(digest)});
    return Asn1WriteSequence({data, digestInfo});
}

int TQoMsiSubject::ReadSignatures(std::vector<ByteArray>& signatures) {
    signatures.clear();
    if (FSignatureEntry < 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        signatures.push_back(FPackage->ReadStreamBytes(FSignatureEntry, kMsiMaxSignatureSize));
    } catch (const EQoCompoundFileError&) {
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    return 0;
}

void TQoMsiSubject::WriteSignature(ByteView signedData) {
    Rewrite(signedData, FWriteExtended ? ByteView(FPreHash) : ByteView{});
}

int TQoMsiSubject::RemoveSignature() {
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!SignatureRemovable()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        Rewrite({}, {});
    } catch (const EKorvaneError& e) {
        return e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_CANNOT_REMOVE;
    } catch (const platform::EPlatformError&) {
        return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    }
    return 0;
}

void TQoMsiSubject::Rewrite(ByteView signature, ByteView preHash) {
    const std::vector<TKvCompoundEntry>& old = FPackage->Entries();
    // The new tree: every entry but the old signature streams, then the new ones in the root.
    TKvCompoundLayout layout;
    layout.MajorVersion = FPackage->MajorVersion();
    std::vector<int> source;  // per new entry: its old index, or -1 and -2 for the new streams
    std::vector<int> renumber(old.size(), -1);
    for (size_t i = 0; i < old.size(); ++i) {
        if (static_cast<int>(i) == FSignatureEntry || static_cast<int>(i) == FExtendedEntry)
            continue;
        if (i != 0 && old[i].Parent < 0) continue;  // unreachable or unused entries
        renumber[i] = static_cast<int>(layout.Entries.size());
        layout.Entries.push_back(old[i]);
        layout.Entries.back().Children.clear();
        source.push_back(static_cast<int>(i));
    }
    for (size_t i = 1; i < old.size(); ++i)
        if (renumber[i] >= 0)
            layout.Entries[renumber[old[i].Parent]].Children.push_back(renumber[i]);
    // The copy the signing digest began holds every large stream but the signature's.
    const bool useCopy = FCopy && !signature.empty();
    if (useCopy) {
        layout.Placed.assign(layout.Entries.size(), kCompoundNotPlaced);
        for (size_t i = 0; i < source.size(); ++i) layout.Placed[i] = FCopy->Placed[source[i]];
        layout.PlacedSectors = static_cast<uint32_t>(FCopy->Written / FPackage->SectorSize());
    } else {
        AbandonCopy();
    }
    const auto addStream = [&](const std::u16string& name, ByteView bytes, int tag) {
        TKvCompoundEntry entry;
        entry.Name = name;
        entry.Type = ceStream;
        entry.Size = bytes.size();
        entry.Parent = 0;
        layout.Entries[0].Children.push_back(static_cast<int>(layout.Entries.size()));
        layout.Entries.push_back(std::move(entry));
        source.push_back(tag);
    };
    if (!signature.empty()) addStream(kMsiSignatureStream, signature, -1);
    if (!preHash.empty()) addStream(kMsiSignatureExStream, preHash, -2);
    layout.Content = [&](int entry, const std::function<void(ByteView)>& put) {
        const int from = source[entry];
        if (from == -1)
            put(signature);
        else if (from == -2)
            put(preHash);
        else
            FPackage->ReadStream(from, put);
    };
    RewriteFile([&](TQoStream& out) { WriteCompoundFile(out, layout); });
}

void TQoMsiSubject::ConfirmUnchanged() {
    if (!FOpenState) return;
    const auto now = platform::PathState(FPath);
    const platform::TKvFileState held = FOwnedStream->State();
    if (!now || !now->SameFile(*FOpenState) || !(held == *FOpenState) || !(*now == *FOpenState))
        throw EQoFileChangedError(AUTHENTICODE_ERROR_IO, "The package changed since it was opened");
}

void TQoMsiSubject::RewriteFile(const std::function<void(TQoStream&)>& write) {
    if (FReadOnly)
        throw EKorvaneError(AUTHENTICODE_ERROR_CANNOT_REMOVE, "The package is read-only");
    if (FPath.empty()) {
        // A caller's stream: built in memory, then written over the stream.
        TQoMemoryStream built;
        write(built);
        FStream->SetPosition(0);
        FStream->WriteBytes(built.Bytes());
        FStream->SetSize(built.Size());
        return;
    }
    ConfirmUnchanged();
    const std::string temporary = FCopy ? FCopy->Path : platform::TemporaryNameBeside(FPath);
    try {
        std::unique_ptr<platform::TQoFileStream> copy;
        if (FCopy) {
            copy = std::move(FCopy->File);
            FCopy.reset();
        } else {
            platform::DeleteFileQuietly(temporary);
            if (FObserver) FObserver({usCreate, utCopy, 0, {}, 0});
            copy = platform::CreateNewFile(temporary);
        }
        TObservedStream observed(*copy, FObserver);
        write(observed);
        if (FObserver) FObserver({usFlush, utCopy, 0, {}, 0});
        copy->Flush();
        copy.reset();
        platform::CopyAccessRights(FPath, temporary);
        ConfirmUnchanged();
    } catch (const EQoFileChangedError&) {
        AbandonCopy();
        platform::DeleteFileQuietly(temporary);
        throw;
    } catch (const std::exception& e) {
        AbandonCopy();
        platform::DeleteFileQuietly(temporary);
        throw EQoWriteUndoneError(AUTHENTICODE_ERROR_WRITE_UNDONE,
                                  std::string("the signed package could not be written (") +
                                      e.what() + "); the package is as it was");
    }
    // The old package is let go before its name is taken: Windows renames over no open file.
    FOwnedStream.reset();
    FStream = nullptr;
    try {
        if (FObserver) FObserver({usRename, utFile, 0, {}, 0});
        platform::ReplaceFileWith(temporary, FPath);
    } catch (const std::exception& e) {
        platform::DeleteFileQuietly(temporary);
        throw EQoWriteUndoneError(AUTHENTICODE_ERROR_WRITE_UNDONE,
                                  std::string("the signed package could not take the file's "
                                              "name (") +
                                      e.what() + "); the package is as it was");
    }
    if (FObserver) FObserver({usFlushDirectory, utDirectory, 0, {}, 0});
    platform::FlushDirectoryOf(FPath);
}

}  // namespace tessary
