// Fuzz target for the catalog reader (catalogs given to verify come from anywhere). A catalog
// that reads keeps its trust list byte for byte when its signers are taken off, and its
// members read the same from either.
#include <cstdint>

#include "authenticode/catalog/catalog_file.h"
#include "authenticode/catalog/catalog_members.h"
#include "fuzz_check.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TKvCatalogFile catalog;
    try {
        catalog = ReadCatalogFile(ByteView(data, size));
    } catch (const EQoCatalogError&) {
        return 0;
    }
    const TKvCatalogFile bare = ReadCatalogFile(UnsignedCatalog(catalog));
    FUZZ_CHECK(bare.Ctl == catalog.Ctl && bare.SignerCount == 0);
    try {
        const auto members = ReadCatalogMembers(catalog.Ctl);
        FUZZ_CHECK(members.size() <= kCatalogMaxMembers);
    } catch (const EQoCatalogError&) {
    }
    return 0;
}
