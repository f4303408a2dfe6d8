// No system-wide proxy setting is read here: on these systems the http_proxy variable is the
// setting.
#include "platform/platform.h"

namespace tessary::platform {

std::optional<TKvSystemProxy> SystemProxySetting() { return std::nullopt; }

}  // namespace tessary::platform
