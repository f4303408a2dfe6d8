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
        FFile.OpenFile(path, readOnly ? platform::fmOpenRead : platform::fmOpenReadWrite);
    } catch (const platform::EPlatformError&) {
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FPath = path;
    return Attach(readOnly, purpose);
}

int TQoMsiSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FFile.OpenStream(stream);
    return Attach(readOnly, purpose);
}

int TQoMsiSubject::Attach(bool readOnly, TKvSubjectPurpose purpose) {
    FReadOnly = readOnly;
    try {
        FPackage = std::make_unique<TQoCompoundFile>(FFile.Stream());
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
    // A package's SpcSipInfo carries version 1, where a script's carries 65536.
    return BuildIndirectData(OID_SPC_SIPINFO, BuildSipInfo(ByteView(kMsiSipGuid, 16), 1), hashOID,
                             digest);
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
    if (!FFile.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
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

void TQoMsiSubject::RewriteFile(const std::function<void(TQoStream&)>& write) {
    if (FReadOnly)
        throw EKorvaneError(AUTHENTICODE_ERROR_CANNOT_REMOVE, "The package is read-only");
    TKvBegunFile begun;
    if (FCopy) {
        begun = {FCopy->Path, std::move(FCopy->File)};
        FCopy.reset();
    } else if (!FPath.empty()) {
        // A copy abandoned earlier in this run may still hold the name.
        platform::DeleteFileQuietly(platform::TemporaryNameBeside(FPath));
    }
    FFile.SetObserver(FObserver);
    FFile.Replace(write, std::move(begun));
}

}  // namespace tessary
