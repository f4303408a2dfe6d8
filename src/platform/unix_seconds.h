// The one conversion the systems' clocks share: seconds since 1970-01-01 00:00, with their
// fraction, as a TDateTime (days since 1899-12-30, 1970-01-01 being day 25569).
#pragma once

namespace tessary::platform {

inline double UnixSecondsToDateTime(double seconds) { return seconds / 86400.0 + 25569.0; }

}  // namespace tessary::platform
