// Putting a finished file in place: a copy is written beside its target under a temporary name
// and renamed over it only when complete, so that a failed write never leaves a partial or
// damaged target behind. Paths are UTF-8.
#pragma once

#include <string>

namespace tessary::platform {

// A name in the target's folder that no other run of this process uses.
std::string TemporaryNameBeside(const std::string& target);
// Renames from to target, replacing target in one step; raises EPlatformError.
void ReplaceFileWith(const std::string& from, const std::string& target);
// Gives to the permission bits that from has (where the system has them), so that a file
// rewritten beside its target keeps who may read and run it; raises EPlatformError.
void CopyAccessRights(const std::string& from, const std::string& to);
// Deletes the file when it is there; never raises.
void DeleteFileQuietly(const std::string& path) noexcept;

}  // namespace tessary::platform
