#include "cms/tsp_info.h"

namespace tessary {

void TQoGeneralName::Clear() {
    FNameType = gnUnknown;
    FEncoded.clear();
    FDirectoryName.Clear();
    FText.clear();
    FOctets.clear();
}

bool TQoGeneralName::LoadFromTag(const TQoASN1CustomTag&) { return false; }

TQoTSPInfo::TQoTSPInfo() {}

void TQoTSPInfo::Reset() {}

TQoClientTSPInfo::TQoClientTSPInfo() : FVerifier(std::make_unique<TQoMessageVerifier>()) {}
TQoClientTSPInfo::~TQoClientTSPInfo() = default;

int TQoClientTSPInfo::ParseCMS(ByteView, bool) { return TSP_ERROR_BAD_TSTINFO; }
const TQoX509Certificate* TQoClientTSPInfo::GetSignerCertificate() const { return nullptr; }
void TQoClientTSPInfo::Reset() { TQoTSPInfo::Reset(); }

}  // namespace tessary
