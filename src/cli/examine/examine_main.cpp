// Entry point of TessaryInspect: dispatches to the registered sub-commands.
#include <algorithm>
#include <string>
#include <vector>

#include "authenticode/journaled_update.h"
#include "cli/command_line.h"
#include "cli/examine/examine_command.h"
#include "cli/product_info.h"
#include "platform/platform.h"
#include "util/json_writer.h"

namespace tessary::inspect {

std::map<std::string, TKvInspectCommand>& InspectCommands() {
    static std::map<std::string, TKvInspectCommand> commands;
    return commands;
}

namespace {

// With --json the fields are gathered into this tree and written as one object when the command
// ends; a group is an object in a list member of the object it was opened in.
struct TKvJsonGroup {
    struct TKvMember {
        std::string Name;
        std::string Value;
        std::vector<TKvJsonGroup> List;  // a list member when Value is unused
        bool IsList = false;
    };
    std::vector<TKvMember> Members;
};

struct TKvJsonReport {
    bool Enabled = false;
    TKvJsonGroup Root;
    std::vector<TKvJsonGroup*> Open;  // the innermost open group last

    TKvJsonGroup& Current() { return Open.empty() ? Root : *Open.back(); }
};

TKvJsonReport& JsonReport() {
    static TKvJsonReport report;
    return report;
}

void WriteGroup(TQoJsonWriter& writer, const TKvJsonGroup& group) {
    writer.BeginObject();
    for (const auto& member : group.Members) {
        writer.Key(member.Name);
        if (!member.IsList) {
            writer.String(member.Value);
            continue;
        }
        writer.BeginArray();
        for (const TKvJsonGroup& item : member.List) WriteGroup(writer, item);
        writer.EndArray();
    }
    writer.EndObject();
}

}  // namespace

bool JsonOutput() { return JsonReport().Enabled; }

void OpenGroup(const std::string& list) {
    TKvJsonReport& report = JsonReport();
    if (!report.Enabled) return;
    auto& members = report.Current().Members;
    auto found = std::find_if(members.begin(), members.end(),
                              [&](const auto& m) { return m.IsList && m.Name == list; });
    if (found == members.end()) {
        members.push_back({list, {}, {}, true});
        found = members.end() - 1;
    }
    found->List.emplace_back();
    report.Open.push_back(&found->List.back());
}

void CloseGroup() {
    if (JsonReport().Enabled && !JsonReport().Open.empty()) JsonReport().Open.pop_back();
}

void PrintField(const std::string& name, const std::string& value) {
    if (JsonReport().Enabled)
        JsonReport().Current().Members.push_back({name, value, {}, false});
    else
        platform::WriteConsoleLine(name + ": " + value);
}

int Fail(const std::string& message) {
    JsonReport().Open.clear();
    PrintField("error", message);
    return 1;
}

static std::string HexDigits(uint32_t value) {
    static const char* digits = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 15];
    return out;
}

int FailCode(int code) { return Fail(HexDigits(static_cast<uint32_t>(code))); }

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

std::string Hex32(uint32_t value) { return "0x" + HexDigits(value); }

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
    auto& commands = inspect::InspectCommands();
    const bool helpAsked = !words.empty() && (words[0] == "--help" || words[0] == "-h");
    if (!words.empty() && (words[0] == "--version" || words[0] == "/version")) {
        platform::WriteConsoleLine(VersionLine("TessaryInspect"));
        return 0;
    }
    if (words.empty() || helpAsked || commands.find(words[0]) == commands.end()) {
        platform::WriteConsoleLine("Usage: TessaryInspect <command> [arguments]");
        for (const auto& [name, command] : commands)
            platform::WriteConsoleLine("  " + command.Usage);
        if (helpAsked) {
            platform::WriteConsoleLine("");
            platform::WriteConsoleLine("TessaryInspect <command> --help  what a command shows");
            platform::WriteConsoleLine("TessaryInspect --version  the version and source revision");
        }
        return words.empty() || helpAsked ? 0 : 1;
    }
    const inspect::TKvInspectCommand& command = commands[words[0]];
    if (words.size() > 1 && (words[1] == "--help" || words[1] == "-h")) {
        platform::WriteConsoleLine("Usage: TessaryInspect " + command.Usage);
        size_t start = 0;
        while (start < command.Help.size()) {
            size_t end = command.Help.find('\n', start);
            if (end == std::string::npos) end = command.Help.size();
            platform::WriteConsoleLine(command.Help.substr(start, end - start));
            start = end + 1;
        }
        return 0;
    }
    std::vector<std::string> args;
    for (size_t i = 1; i < words.size(); ++i) {
        if (command.Json && words[i] == "--json")
            inspect::JsonReport().Enabled = true;
        else
            args.push_back(words[i]);
    }
    int exitCode;
    try {
        exitCode = command.Handler(args);
    } catch (const std::exception& e) {
        exitCode = inspect::Fail(e.what());
    }
    if (inspect::JsonReport().Enabled) {
        // An error ends every open group: it is reported at the top.
        inspect::JsonReport().Open.clear();
        TQoJsonWriter writer;
        inspect::WriteGroup(writer, inspect::JsonReport().Root);
        platform::WriteConsoleLine(writer.Text());
    }
    return exitCode;
}
