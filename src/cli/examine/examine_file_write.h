// How TessaryInspect writes a file: the new content is made under a temporary name beside the
// target and renamed over it only when complete, with interrupts held off, so that a failed or
// cut run never leaves a damaged target behind.
#pragma once

#include <functional>
#include <string>

namespace tessary::inspect {

// Calls make with the temporary name, then puts that file in place of target. Whatever make
// or the rename raises is passed on after the temporary file is gone; target is then as it was.
void WriteFileSafely(const std::string& target,
                     const std::function<void(const std::string& temporary)>& make);

}  // namespace tessary::inspect
