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
}

namespace tessary::inspect {

// Arguments after the sub-command name, as UTF-8 texts. Returns the exit code.
using TKvInspectHandler = std::function<int(const std::vector<std::string>& args)>;

struct TKvInspectCommand {
    std::string Usage;  // e.g. "checksum FILE"
    TKvInspectHandler Handler;
    // Takes --json: the fields then go out as one JSON object (members named as the lines).
    bool Json = false;
};

std::map<std::string, TKvInspectCommand>& InspectCommands();

struct TKvInspectRegistrar {
    TKvInspectRegistrar(const std::string& name, const std::string& usage,
                        TKvInspectHandler handler, bool json = false) {
        InspectCommands()[name] = TKvInspectCommand{usage, std::move(handler), json};
    }
};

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
// A UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string IsoTime(double value);

}  // namespace tessary::inspect

#define TESSARY_INSPECT_CONCAT2(a, b) a##b
#define TESSARY_INSPECT_CONCAT(a, b) TESSARY_INSPECT_CONCAT2(a, b)
#define TESSARY_INSPECT_COMMAND(name, usage, handler)                      \
    static ::tessary::inspect::TKvInspectRegistrar TESSARY_INSPECT_CONCAT( \
        inspectRegistrar_, __LINE__)(name, usage, handler)
// A command that also takes --json.
#define TESSARY_INSPECT_JSON_COMMAND(name, usage, handler)                 \
    static ::tessary::inspect::TKvInspectRegistrar TESSARY_INSPECT_CONCAT( \
        inspectRegistrar_, __LINE__)(name, usage, handler, true)
