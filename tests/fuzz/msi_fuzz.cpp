// Fuzz target for installer packages: the compound-file reader's checks, the package digest and
// pre-hash, the signature stream read through the verifier, and the writer. Invariants that
// must hold for any input abort when broken: a package that reads is rewritten (as version 3
// and 4) into one that reads back with the same entries and bytes, and reading never writes.
#include <cstdint>

#include "authenticode/authenticode_verifier.h"
#include "authenticode/image_digest.h"
#include "authenticode/msi/compound_file.h"
#include "authenticode/msi/compound_file_writer.h"
#include "authenticode/msi/msi_digest.h"
#include "fuzz_check.h"
#include "util/stream.h"

namespace {

using namespace tessary;

struct TFlat {
    std::vector<TKvCompoundEntry> Entries;
    std::vector<ByteArray> Bytes;
};

// The reachable entries in the tree's order, each stream's bytes beside it.
TFlat Flatten(const TQoCompoundFile& file) {
    TFlat flat;
    std::vector<int> renumber(file.Entries().size(), -1);
    std::vector<int> order{0};
    for (size_t i = 0; i < order.size(); ++i)
        for (int child : file.Entries()[order[i]].Children) order.push_back(child);
    for (int index : order) {
        renumber[index] = static_cast<int>(flat.Entries.size());
        flat.Entries.push_back(file.Entries()[index]);
        flat.Entries.back().Children.clear();
        flat.Bytes.push_back(file.Entries()[index].Type == ceStream
                                 ? file.ReadStreamBytes(index, uint64_t{1} << 32)
                                 : ByteArray{});
    }
    for (int index : order)
        if (index != 0)
            flat.Entries[renumber[file.Entries()[index].Parent]].Children.push_back(
                renumber[index]);
    return flat;
}

void FuzzPackage(const ByteArray& bytes) {
    TQoMemoryStream stream(bytes);
    std::unique_ptr<TQoCompoundFile> file;
    try {
        file = std::make_unique<TQoCompoundFile>(stream);
    } catch (const EQoCompoundFileError&) {
        return;
    }
    const ByteArray oid = AuthenticodeDigestAlgorithmToOID(acSHA256);
    const ByteArray digest = ComputeMsiDigest(*file, oid, ComputeMsiPreHash(*file, oid));
    FUZZ_CHECK(digest.size() == 32);
    const TFlat flat = Flatten(*file);
    for (uint16_t version : {uint16_t{3}, uint16_t{4}}) {
        TKvCompoundLayout layout;
        layout.MajorVersion = version;
        layout.Entries = flat.Entries;
        for (size_t i = 0; i < layout.Entries.size(); ++i)
            layout.Entries[i].Size = flat.Bytes[i].size();
        layout.Content = [&](int entry, const std::function<void(ByteView)>& put) {
            put(flat.Bytes[entry]);
        };
        TQoMemoryStream rewritten;
        try {
            WriteCompoundFile(rewritten, layout);
        } catch (const EQoCompoundFileError&) {
            continue;  // names the writer cannot order (two equal ones) are the reader's to find
        }
        rewritten.SetPosition(0);
        const TQoCompoundFile again(rewritten);
        const TFlat back = Flatten(again);
        FUZZ_CHECK(back.Entries.size() == flat.Entries.size());
        for (size_t i = 0; i < back.Entries.size(); ++i) {
            FUZZ_CHECK(back.Entries[i].Name == flat.Entries[i].Name);
            FUZZ_CHECK(back.Entries[i].Type == flat.Entries[i].Type);
            FUZZ_CHECK(back.Entries[i].Clsid == flat.Entries[i].Clsid);
            FUZZ_CHECK(back.Entries[i].StateBits == flat.Entries[i].StateBits);
            FUZZ_CHECK(back.Entries[i].Created == flat.Entries[i].Created);
            FUZZ_CHECK(back.Entries[i].Modified == flat.Entries[i].Modified);
            FUZZ_CHECK(back.Bytes[i] == flat.Bytes[i]);
        }
        FUZZ_CHECK(ComputeMsiDigest(again, oid) == ComputeMsiDigest(*file, oid));
    }
    // The verifier's road: the signature stream, its content and the digest it covers.
    TQoMemoryStream copy(bytes);
    TQoAuthenticodeVerifier verifier;
    if (verifier.OpenStream(copy, true) == 0)
        for (int i = 0; i < verifier.SignatureCount(); ++i) verifier.VerifySignature(i);
    FUZZ_CHECK(copy.Bytes() == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPackage(ByteArray(data, data + size));
    return 0;
}
