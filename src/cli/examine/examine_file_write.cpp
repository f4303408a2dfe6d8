#include "cli/examine/examine_file_write.h"

#include "platform/file_replace.h"
#include "platform/platform.h"

namespace tessary::inspect {

void WriteFileSafely(const std::string& target,
                     const std::function<void(const std::string& temporary)>& make) {
    const std::string temporary = platform::TemporaryNameBeside(target);
    platform::TQoInterruptDeferral deferral;
    try {
        make(temporary);
        platform::ReplaceFileWith(temporary, target);
    } catch (...) {
        platform::DeleteFileQuietly(temporary);
        throw;
    }
}

}  // namespace tessary::inspect
