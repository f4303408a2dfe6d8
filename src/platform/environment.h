// The process's environment variables, read as UTF-8 text.
#pragma once

#include <optional>
#include <string>

namespace tessary::platform {

// The value of the variable; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace tessary::platform
