// rename(2) behind ReplaceFileWith: it replaces the target in one step.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_replace.h"
#include "platform/platform.h"

namespace tessary::platform {

void ReplaceFileWith(const std::string& from, const std::string& target) {
    if (std::rename(from.c_str(), target.c_str()) != 0)
        throw EPlatformError("Cannot put \"" + target + "\" in place: " + std::strerror(errno));
}

void CopyAccessRights(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        throw EPlatformError("Cannot give \"" + to + "\" the permissions of \"" + from +
                             "\": " + std::strerror(errno));
}

}  // namespace tessary::platform
