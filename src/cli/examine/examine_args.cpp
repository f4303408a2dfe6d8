// TessaryInspect args ...: how the tool's tokenizer reads this process's own command line
// (every argument, "args" itself being the first) and which settings TessaryCMD takes from it.
#include "cli/command_line.h"
#include "cli/examine/examine_command.h"
#include "cli/tessary_cmd.h"
#include "platform/platform.h"

namespace tessary::inspect {
namespace {

int Args(const std::vector<std::string>&) {
    const SecureU16String commandLine = platform::CommandLineText();
    const std::vector<SecureString> arguments = SecureArgumentsUtf8(commandLine);
    PrintNumber("count", static_cast<long long>(arguments.size()));
    PrintNumber("platform-count", static_cast<long long>(PlatformArgumentCount(commandLine)));
    for (size_t i = 0; i < arguments.size(); ++i)
        PrintField("arg" + std::to_string(i + 1), std::string(arguments[i]));
    const TKvSignSettings settings = ParseOptions(arguments);
    PrintField("pfx-file", settings.PfxFile);
    PrintField("description", settings.Description);
    PrintField("url", settings.Url);
    // The password itself is never shown.
    PrintNumber("password-length", static_cast<long long>(settings.Password.size()));
    return 0;
}

TESSARY_INSPECT_COMMAND(
    "args", "args [ARGUMENT...]", Args,
    "How the command line is split into arguments (\"args\" being the first), and\n"
    "the PFX file, description, URL and password length TessaryCMD takes from it.");

}  // namespace
}  // namespace tessary::inspect
