// Sub-commands of TessaryInspect. Each sub-command lives in its own file and registers itself
// with TESSARY_INSPECT_COMMAND; output is "name: value" lines on standard output (or one JSON
// object with --json), and a failure is one "error: ..." line with exit code 1.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
    // What "<command> --help" prints below the usage line.
    std::string Help;
};

std::map<std::string, TKvInspectCommand>& InspectCommands();

struct TKvInspectRegistrar {
    TKvInspectRegistrar(const std::string& name, const std::string& usage,
                        TKvInspectHandler handler, const std::string& help = "") {
        InspectCommands()[name] = TKvInspectCommand{usage, std::move(handler), help};
    }
};

// Completes a final write into the file that a crash cut short (or drops its stale journal),
// as the next signing run would, and says so in a "recovery: ..." line; silent when the file
// has no journal. Commands that read a PE file call it first.
void CompleteInterruptedSigning(const std::string& file);

// What a command reports goes out as "name: value" lines, or with --json as one object of
// schema 1 (see the manual page): {"schema": 1, "command": ..., "ok": ..., members...}.
constexpr int kJsonSchemaVersion = 1;
bool JsonOutput();
void SetJsonOutput(bool enabled);
// A text member.
void PrintField(const std::string& name, const std::string& value);
// An integer member, written in decimal in the text.
void PrintNumber(const std::string& name, long long value);
// A boolean member, "yes" or "no" in the text.
void PrintFlag(const std::string& name, bool value);
// A member only the JSON object has (the text says it otherwise).
void PrintJsonText(const std::string& name, const std::string& value);
void PrintJsonNumber(const std::string& name, long long value);
void PrintJsonNull(const std::string& name);
void PrintJsonList(const std::string& name, const std::vector<std::string>& values);

// One judgement: in the text "ok", or the failed word with the reason and the code, e.g.
// "invalid (the file was changed after it was signed; code 00002409)"; in JSON an object
// {"ok", "reason", "code"} (reason and code null when there are none) with the details.
struct TKvVerdict {
    bool Ok = true;
    std::string Reason;
    std::optional<int> Code;
    // Further members of the JSON object, as texts (e.g. the expected and computed digest).
    std::vector<std::pair<std::string, std::string>> Details;
};
void PrintVerdict(const std::string& name, const TKvVerdict& verdict, const std::string& failed,
                  const std::string& passed = "ok");

// A group collects the members printed until it is closed into one object of the list member
// named `list` (text output ignores groups).
void OpenGroup(const std::string& list);
void CloseGroup();

// Prints "error: message" (with " (code XXXXXXXX)" when there is a code) and returns 1; in JSON
// the object becomes {"ok": false, "error": {"code": ..., "message": ...}}.
int Fail(const std::string& message, std::optional<int> code = std::nullopt);
// Fail with the words for an engine result code.
int FailCode(int code);
// The same followed by the fault in words, when there is one ("words: fault").
int FailCode(int code, const std::string& fault);
// "usage: ..." for arguments a command does not take, naming an unknown option as such.
int FailUsage(const std::string& usage, const std::vector<std::string>& args);
// The words for an engine result code (Authenticode, PKCS#12, ...).
std::string ResultText(int code);
// A code as eight upper-case hexadecimal digits.
std::string CodeText(int code);
// Writes the JSON object when JSON was asked for; ok is the command's outcome.
void FinishReport(const std::string& command, bool ok);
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
