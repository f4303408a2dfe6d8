// MoveFileExW behind ReplaceFileWith: the target is replaced in one step, and the move is on
// the disk before the call returns.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_replace.h"
#include "platform/platform.h"
#include "platform/windows/system_message.h"
#include "util/text.h"

namespace tessary::platform {

void CopyPermissions(const std::string&, const std::string&) {}

void ReplaceFileWith(const std::string& from, const std::string& target) {
    if (!::MoveFileExW(WideText(from).c_str(), WideText(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EPlatformError("Cannot put \"" + target +
                             "\" in place: " + SystemMessage(::GetLastError()));
}

}  // namespace tessary::platform
