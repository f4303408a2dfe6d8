/*
 * Joins tool name, version and source revision into one line.
 */
#include "cli/product_info.h"

namespace tessary {

std::string VersionLine(const std::string& tool) {
    return tool + " " + ProductVersion() + " (revision " + SourceRevision() + ")";
}

}  // namespace tessary
