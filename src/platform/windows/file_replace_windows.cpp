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

void ReplaceFileWith(const std::string& from, const std::string& target) {
    if (!::MoveFileExW(WideText(from).c_str(), WideText(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EPlatformError("Cannot put \"" + target +
                             "\" in place: " + SystemMessage(::GetLastError()));
}

void CopyAccessRights(const std::string& from, const std::string& to) {
    // The read-only attribute is what a file's rights amount to here; the new file inherits
    // its folder's access list, as the old one did.
    const DWORD attributes = ::GetFileAttributesW(WideText(from).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return;
    if (!::SetFileAttributesW(WideText(to).c_str(), FILE_ATTRIBUTE_READONLY))
        throw EPlatformError("Cannot give \"" + to + "\" the attributes of \"" + from +
                             "\": " + SystemMessage(::GetLastError()));
}

}  // namespace tessary::platform
