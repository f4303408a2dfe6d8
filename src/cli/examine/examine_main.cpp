// Entry point of TessaryInspect: dispatches to the registered sub-commands.
#include <algorithm>
#include <string>
#include <vector>

#include "authenticode/journaled_update.h"
#include "cli/command_line.h"
#include "cli/examine/examine_command.h"
#include "cli/product_info.h"
#include "platform/platform.h"

namespace tessary::inspect {

std::map<std::string, TKvInspectCommand>& InspectCommands() {
    static std::map<std::string, TKvInspectCommand> commands;
    return commands;
}

void CompleteInterruptedSigning(const std::string& file) {
    const TKvRecovery recovery = RecoverTableUpdate(file);
    switch (recovery.Result) {
        case rrNone:
            return;
        case rrCompleted:
            PrintField("recovery", "an interrupted signing was completed");
            return;
        case rrDiscarded:
            PrintField("recovery", "a journal was removed: " + recovery.Detail);
            return;
        case rrBusy:
            PrintField("recovery", "a journal was left alone: " + recovery.Detail);
            return;
        case rrFailed:
            PrintField("recovery", "failed: " + recovery.Detail);
            return;
    }
}

std::string Hex32(uint32_t value) { return "0x" + CodeText(static_cast<int>(value)); }

namespace {

// The list of commands, and with --help what else the tool takes; 1 after an unknown command.
int ListCommands(const std::string* unknown, bool helpAsked) {
    if (unknown) platform::WriteConsoleLine("error: unknown command " + *unknown);
    platform::WriteConsoleLine("Usage: TessaryInspect [--json] <command> [arguments]");
    for (const auto& [name, command] : InspectCommands())
        platform::WriteConsoleLine("  " + command.Usage);
    if (helpAsked) {
        platform::WriteConsoleLine("");
        platform::WriteConsoleLine("TessaryInspect <command> --help  what a command shows");
        platform::WriteConsoleLine("TessaryInspect --help, -h  this list");
        platform::WriteConsoleLine("TessaryInspect --version  the version and source revision");
        platform::WriteConsoleLine(
            "--json  anywhere on the line: the report as one JSON object (schema 1)");
    }
    return unknown ? 1 : 0;
}

void ShowCommandHelp(const TKvInspectCommand& command) {
    platform::WriteConsoleLine("Usage: TessaryInspect " + command.Usage);
    size_t start = 0;
    while (start < command.Help.size()) {
        size_t end = command.Help.find('\n', start);
        if (end == std::string::npos) end = command.Help.size();
        platform::WriteConsoleLine(command.Help.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

}  // namespace tessary::inspect

int main(int argc, char** argv) {
    using namespace tessary;
    // "pfx" reads a password and a private key.
    platform::DisableCoreDumps();
    platform::InitCommandLine(argc, argv);
    // Arguments come through the tool's own tokenizer, as TessaryCMD reads them.
    const SecureU16String commandLine = platform::CommandLineText();
    std::vector<std::string> words;
    for (const SecureString& argument : SecureArgumentsUtf8(commandLine))
        words.emplace_back(argument);
    // --json may stand anywhere on the line.
    const auto json = std::remove(words.begin(), words.end(), "--json");
    inspect::SetJsonOutput(json != words.end());
    words.erase(json, words.end());
    auto& commands = inspect::InspectCommands();
    const bool helpAsked = !words.empty() && (words[0] == "--help" || words[0] == "-h");
    if (!words.empty() && (words[0] == "--version" || words[0] == "/version")) {
        platform::WriteConsoleLine(VersionLine("TessaryInspect"));
        return 0;
    }
    const bool unknown = !words.empty() && !helpAsked && commands.find(words[0]) == commands.end();
    if (unknown && inspect::JsonOutput()) {
        inspect::Fail("unknown command " + words[0]);
        inspect::FinishReport("", false);
        return 1;
    }
    if (words.empty() || helpAsked || unknown)
        return inspect::ListCommands(unknown ? &words[0] : nullptr, helpAsked);
    const inspect::TKvInspectCommand& command = commands[words[0]];
    if (words.size() > 1 && (words[1] == "--help" || words[1] == "-h")) {
        inspect::ShowCommandHelp(command);
        return 0;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    int exitCode;
    try {
        exitCode = command.Handler(args);
    } catch (const std::exception& e) {
        exitCode = inspect::Fail(e.what());
    }
    inspect::FinishReport(words[0], exitCode == 0);
    return exitCode;
}
