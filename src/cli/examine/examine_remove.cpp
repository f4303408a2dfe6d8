// "remove FILE [OUT]": removes the signature (a PE file's certificate table, with the checksum of
// what remains written), in place or into a copy at OUT. In place it goes through the same safe
// final write as signing; a copy is made whole under a temporary name before it replaces OUT.
#include <string>
#include <vector>

#include "authenticode/authenticode_verifier.h"
#include "authenticode/pe_image.h"
#include "cli/examine/examine_command.h"
#include "cli/examine/examine_file_write.h"
#include "platform/platform.h"
#include "util/errors.h"

namespace tessary::inspect {
namespace {

// Opens path for writing and cuts its table; a signature that does not read is cut all the
// same, as long as the table itself is sound. 0 or an Authenticode code.
int RemoveTable(const std::string& path, std::string& fault) {
    TQoAuthenticodeVerifier verifier;
    const int opened = verifier.OpenFile(path, false);
    if (!verifier.IsOpen()) {
        fault = verifier.OpenFault();
        return opened;
    }
    platform::TQoInterruptDeferral deferral;
    return verifier.RemoveAuthenticode();
}

void CopyFile(const std::string& from, const std::string& to) {
    auto input = platform::OpenFileStream(from, platform::fmOpenRead);
    auto output = platform::OpenFileStream(to, platform::fmCreate);
    ByteArray piece(static_cast<size_t>(kPEReadPieceSize));
    for (;;) {
        const int64_t got = input->Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (got <= 0) break;
        output->WriteBuffer(piece.data(), got);
    }
}

int Remove(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2 || args[0][0] == '-' || args.back()[0] == '-')
        return FailUsage("remove FILE [OUT]", args);
    int result = 0;
    std::string fault;
    if (args.size() == 1) {
        result = RemoveTable(args[0], fault);
    } else {
        // The input is checked first, so that a file without a table leaves OUT alone.
        TQoAuthenticodeVerifier check;
        const int opened = check.OpenFile(args[0], true);
        if (opened == AUTHENTICODE_ERROR_NO_SIGNATURE || opened == AUTHENTICODE_ERROR_NOT_PE ||
            opened == AUTHENTICODE_ERROR_NOT_MZ || opened == AUTHENTICODE_ERROR_CANNOT_OPEN_FILE ||
            opened == AUTHENTICODE_ERROR_BAD_PACKAGE)
            return FailCode(opened, check.OpenFault());
        check.CloseFile();
        try {
            WriteFileSafely(args[1], [&](const std::string& temporary) {
                CopyFile(args[0], temporary);
                if (int cut = RemoveTable(temporary, fault); cut != 0)
                    throw EKorvaneError(cut, "The certificate table could not be removed");
            });
        } catch (const EKorvaneError& e) {
            result = e.ErrorCode();
        } catch (const platform::EPlatformError& e) {
            return Fail(e.what());
        }
    }
    if (result != 0) return FailCode(result, fault);
    PrintField("removed", args.size() == 1 ? args[0] : args[1]);
    return 0;
}

TESSARY_INSPECT_COMMAND(
    "remove", "remove FILE [OUT]", Remove,
    "Removes the certificate table of the file, in place or into a copy at OUT\n"
    "(the input then unchanged), and writes the checksum of what remains. A\n"
    "file without a table is left alone (and OUT is not written).\n"
    "removed: the file that no longer has a table.");

}  // namespace
}  // namespace tessary::inspect
