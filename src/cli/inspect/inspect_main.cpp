// Entry point of TessaryInspect: dispatches to the registered sub-commands.
#include <string>
#include <vector>

#include "cli/inspect/inspect_command.h"
#include "platform/platform.h"

namespace tessary::inspect {

// A function-local static is built on the first call, so code running before main can already add
// commands to it.
std::map<std::string, TKvInspectCommand>& InspectCommands() {
    static std::map<std::string, TKvInspectCommand> commands;
    return commands;
}

void PrintField(const std::string& name, const std::string& value) {
    platform::WriteConsoleLine(name + ": " + value);
}

int Fail(const std::string& message) {
    platform::WriteConsoleLine("error: " + message);
    return 1;
}

}  // namespace tessary::inspect

int main(int argc, char** argv) {
    using namespace tessary;
    platform::InitCommandLine(argc, argv);
    auto& commands = inspect::InspectCommands();
    if (argc < 2 || commands.find(argv[1]) == commands.end()) {
        platform::WriteConsoleLine("Usage: TessaryInspect <command> [arguments]");
        for (const auto& [name, command] : commands) platform::WriteConsoleLine("  " + command.Usage);
        // A bare call exits with 0 after the usage text, an unknown command name with 1.
        return argc < 2 ? 0 : 1;
    }
    // The check above ensures argc is at least 2, so argv + 2 is at most the end: with argc 4,
    // args holds argv[2] and argv[3].
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return commands[argv[1]].Handler(args);
    } catch (const std::exception& e) {
        return inspect::Fail(e.what());
    }
}
