#include "pki/pkcs12/derivations_ahead.h"

#include <system_error>

namespace tessary {

TKvDerivationsAhead::~TKvDerivationsAhead() {
    for (auto& [name, pending] : FPending) {
        try {
            ByteArray unused = pending.get();
            SecureWipe(unused);
        } catch (...) {
            // A failure nobody took has no one to tell.
        }
    }
}

void TKvDerivationsAhead::Start(const std::string& name, TKvWork work) {
    if (FPending.contains(name)) return;
    try {
        FPending.emplace(name, std::async(std::launch::async, std::move(work)));
    } catch (const std::system_error&) {
        // No thread: the derivation runs where it is needed, as if never started.
    }
}

SecureBytes TKvDerivationsAhead::Take(const std::string& name, const TKvWork& work) {
    const auto found = FPending.find(name);
    if (found == FPending.end()) return SecureBytes(work());
    std::future<ByteArray> pending = std::move(found->second);
    FPending.erase(found);
    return SecureBytes(pending.get());
}

}  // namespace tessary
