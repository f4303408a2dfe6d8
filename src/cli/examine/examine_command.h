// Sub-commands of TessaryInspect. Each sub-command lives in its own file and registers itself
// with TESSARY_INSPECT_COMMAND; output is "name: value" lines on standard output, and a
// failure is one "error: ..." line with exit code 1.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessary {
class TQoRelativeDistinguishedName;
class TQoX509Certificate;
}  // namespace tessary

namespace tessary::inspect {

// Arguments after the sub-command name, as UTF-8 texts. Returns the exit code.
using TKvInspectHandler = std::function<int(const std::vector<std::string>& args)>;

struct TKvInspectCommand {
    std::string Usage;  // e.g. "checksum FILE"
    TKvInspectHandler Handler;
    // What "<command> --help" prints below the usage line; may be empty.
    std::string Help;
    // Takes --json: the fields then go out as one JSON object (members named as the lines).
    bool Json = false;
};

std::map<std::string, TKvInspectCommand>& InspectCommands();

struct TKvInspectRegistrar {
    TKvInspectRegistrar(const std::string& name, const std::string& usage,
                        TKvInspectHandler handler, const std::string& help = "",
                        bool json = false) {
        InspectCommands()[name] = TKvInspectCommand{usage, std::move(handler), help, json};
    }
};

// Completes a final write into the file that a crash cut short (or drops its stale journal),
// as the next signing run would, and says so in a "recovery: ..." line; silent when the file
// has no journal. Commands that read a PE file call it first.
void CompleteInterruptedSigning(const std::string& file);
// Prints one "name: value" line (or, with --json, adds the member).
void PrintField(const std::string& name, const std::string& value);
// True when the command writes JSON. A group collects the fields printed until it is closed
// into one object of the list member named `list` (text output ignores groups).
bool JsonOutput();
void OpenGroup(const std::string& list);
void CloseGroup();
// Prints "error: message" and returns 1.
int Fail(const std::string& message);
// Prints "error: " and an engine result code as eight hexadecimal digits, and returns 1.
int FailCode(int code);
// A value as "0x" and eight upper-case hexadecimal digits.
std::string Hex32(uint32_t value);
// A distinguished name as "CN=..., O=..." in the order it holds the attributes.
std::string NameText(const TQoRelativeDistinguishedName& rdn);
// A certificate's key as "EC P-256", "RSA 2048" or "unknown".
std::string KeyText(const TQoX509Certificate& certificate);
// A UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string IsoTime(double value);

}  // namespace tessary::inspect

#define TESSARY_INSPECT_CONCAT2(a, b) a##b
#define TESSARY_INSPECT_CONCAT(a, b) TESSARY_INSPECT_CONCAT2(a, b)
// TESSARY_INSPECT_COMMAND(name, usage, handler[, help]): help is the text of "<name> --help"
// below the usage line, lines separated by "\n".
#define TESSARY_INSPECT_COMMAND(name, usage, handler, ...)                 \
    static ::tessary::inspect::TKvInspectRegistrar TESSARY_INSPECT_CONCAT( \
        inspectRegistrar_, __LINE__)(name, usage, handler __VA_OPT__(, ) __VA_ARGS__)
// A command that also takes --json; TESSARY_INSPECT_JSON_COMMAND(name, usage, handler[, help]).
#define TESSARY_INSPECT_JSON_COMMAND(name, usage, handler, ...)            \
    static ::tessary::inspect::TKvInspectRegistrar TESSARY_INSPECT_CONCAT( \
        inspectRegistrar_, __LINE__)(name, usage, handler, std::string(__VA_ARGS__), true)
