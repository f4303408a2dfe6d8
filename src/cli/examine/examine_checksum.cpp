// TessaryInspect checksum FILE: the PE checksum of the file as it stands and the stored field.
#include "authenticode/pe_image.h"
#include "cli/examine/examine_command.h"

namespace tessary::inspect {
namespace {

int Checksum(const std::vector<std::string>& args) {
    if (args.size() != 1) return FailUsage("checksum FILE", args);
    PrintJsonText("file", args[0]);
    CompleteInterruptedSigning(args[0]);
    TQoPEImage image;
    if (int opened = image.OpenFile(args[0], true, ppInspect); opened != 0) return FailCode(opened);
    const TKvResult<uint32_t> computed = image.ComputeChecksum();
    if (!computed) return FailCode(computed.Code());
    PrintField("computed", Hex32(computed.Value()));
    PrintField("header", Hex32(image.StoredChecksum()));
    return 0;
}

TESSARY_INSPECT_COMMAND("checksum", "checksum FILE", Checksum,
                        "computed: the PE checksum of the file as it is\n"
                        "header: the value stored in its PE header");

}  // namespace
}  // namespace tessary::inspect
