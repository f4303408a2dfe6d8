/*
 * Supplies the base behaviour of key material, which descendants override where they can do more.
 */
#include "crypto/provider/key_material.h"

#include "crypto/provider/algorithm_constants.h"

namespace tessary {

namespace {

[[noreturn]] void NotImplemented() {
    throw EQoCryptoProviderError(ERROR_CP_NOT_IMPLEMENTED, "Not implemented");
}

}  // namespace

int TQoKeyMaterial::Algorithm() const { return FKey ? FKey->Algorithm() : algUnknown; }

// Generate, Save and Load return without doing anything, whereas the four methods from Assign on
// throw, so a quiet return here does not mean work was done.
void TQoKeyMaterial::Generate(int) {}

void TQoKeyMaterial::Save(TQoStream&) {}

void TQoKeyMaterial::Load(TQoStream&, int64_t) {}

void TQoKeyMaterial::Assign(const TQoKeyMaterial&) { NotImplemented(); }

bool TQoKeyMaterial::Equals(const TQoKeyMaterial&, bool) const { NotImplemented(); }

std::unique_ptr<TQoKeyMaterial> TQoKeyMaterial::Clone() const { NotImplemented(); }

void TQoKeyMaterial::AssignCryptoKey(const TQoCustomCryptoKey&) { NotImplemented(); }

}  // namespace tessary
