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

namespace {

std::wstring Wide(const std::string& text) {
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

}  // namespace

void ReplaceFileWith(const std::string& from, const std::string& target) {
    if (!::MoveFileExW(Wide(from).c_str(), Wide(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EPlatformError("Cannot put \"" + target +
                             "\" in place: " + SystemMessage(::GetLastError()));
}

}  // namespace tessary::platform
