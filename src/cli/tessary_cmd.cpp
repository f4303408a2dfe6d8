#include "cli/tessary_cmd.h"

#include <exception>

#include "cli/command_line.h"
#include "cli/product_info.h"
#include "cli/sign_file.h"
#include "platform/platform.h"
#include "util/secure_memory.h"

namespace tessary {

TKvSignSettings ParseOptions(const std::u16string& commandLine) {
    TKvSignSettings settings;
    const int count = ArgumentCount(commandLine);
    // Every argument is examined, option values included: "/d /p x" makes "/p" the description
    // and then x the password.
    for (int i = 1; i <= count; ++i) {
        const std::string argument = ArgumentTextUtf8(commandLine, i);
        if (argument == "/tr") {
            settings.TimestampServers.push_back(ArgumentTextUtf8(commandLine, i + 1));
            continue;
        }
        std::string* target = argument == "/d"    ? &settings.Description
                              : argument == "/p"  ? &settings.Password
                              : argument == "/f"  ? &settings.PfxFile
                              : argument == "/du" ? &settings.Url
                                                  : nullptr;
        if (target) *target = ArgumentTextUtf8(commandLine, i + 1);
    }
    return settings;
}

std::vector<std::string> UsageLines() {
    return {
        "",
        std::string("Usage : ") + kProductExeName + " [options] <file-to-sign>",
        "",
        "Options : ",
        "",
        "/d <desc>  Provide a description of the signed file.",
        "",
        "/du <URL>  Provide a URL with more information about the signed file.",
        "",
        "/f <PFX File>  Provide the path and name of your PFX file.",
        "",
        "/p <PFX Password>  Provide the password for your PFX file (if encrypted).",
        "",
        "Description and URL are optional but recommended.",
        "",
        "PFX Password can only be blank if the PFX file is not protected.",
        "",
        "Remember to use the full paths to the file to sign and PFX file ",
        "and to surrond any path names that contain spaces with a double quote.",
        "",
        "All signatures are automatically timestamped by the Comodo timestamp server",
        "",
        "For more information (including the license agreement), visit",
        kProductInfoUrl,
        "",
    };
}

int RunTessaryCmd() {
    TKvSignSettings settings;
    int exitCode = 1;
    try {
        const std::u16string commandLine = platform::CommandLineText();
        if (PlatformArgumentCount(commandLine) == 0) {
            for (const auto& line : UsageLines()) platform::WriteConsoleLine(line);
            return 0;
        }
        settings = ParseOptions(commandLine);
        const std::string last = ArgumentTextUtf8(commandLine, ArgumentCount(commandLine));
        if (last.empty() || !platform::FileExists(last)) {
            platform::WriteConsoleLine("No file to sign specified");
        } else {
            settings.FileToSign = last;
            exitCode = SignFile(settings.FileToSign, settings.PfxFile, settings.Description,
                                settings.Url, settings.Password, settings.TimestampServers);
        }
    } catch (const std::exception& e) {
        platform::WriteConsoleLine(e.what());
        exitCode = 1;
    }
    SecureWipe(settings.Password);
    return exitCode;
}

}  // namespace tessary
