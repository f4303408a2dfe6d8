// Finding a file among the members of a catalog: its hash as each member states it (the PE image
// digest for programs, the hash of the whole file otherwise) compared with the member's.
#pragma once

#include <string>

namespace tessary::inspect {

struct TKvCatalogMatch {
    bool Found = false;
    std::string Member;  // the member's file name, or its tag when it has none
    std::string Fault;   // why the catalog or the file could not be read; empty when they could
};

TKvCatalogMatch FindInCatalog(const std::string& file, const std::string& catalog);

}  // namespace tessary::inspect
