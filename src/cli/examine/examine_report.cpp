// What TessaryInspect's commands report: "name: value" lines as they go, or one JSON object of
// schema 1 written when the command ends, with typed members (texts, integers, booleans, verdict
// objects, lists of objects) and a top-level "ok".
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "authenticode/authenticode_errors.h"
#include "cli/examine/examine_command.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "platform/platform.h"
#include "util/json_writer.h"

namespace tessary::inspect {
namespace {

struct TKvJsonObject;
struct TKvJsonList {
    std::vector<TKvJsonObject> Items;
};
struct TKvJsonNull {};
using TKvJsonValue = std::variant<TKvJsonNull, std::string, long long, bool, TKvJsonList,
                                  std::unique_ptr<TKvJsonObject>, std::vector<std::string>>;

struct TKvJsonObject {
    std::vector<std::pair<std::string, TKvJsonValue>> Members;

    // The member of that name, added (as the value given) when it is not there yet.
    TKvJsonValue& Member(const std::string& name, TKvJsonValue initial) {
        auto found = std::find_if(Members.begin(), Members.end(),
                                  [&](const auto& m) { return m.first == name; });
        if (found != Members.end()) return found->second;
        Members.emplace_back(name, std::move(initial));
        return Members.back().second;
    }
};

struct TKvJsonReport {
    bool Enabled = false;
    TKvJsonObject Root;
    // The innermost open object last; members go into it. Open objects are not moved while
    // they are open (only their own members grow).
    std::vector<TKvJsonObject*> Open;
    std::optional<std::pair<std::optional<int>, std::string>> Error;

    TKvJsonObject& Current() { return Open.empty() ? Root : *Open.back(); }
    void Add(const std::string& name, TKvJsonValue value) {
        Current().Members.emplace_back(name, std::move(value));
    }
};

TKvJsonReport& Report() {
    static TKvJsonReport report;
    return report;
}

void WriteObject(TQoJsonWriter& writer, const TKvJsonObject& object);

void WriteValue(TQoJsonWriter& writer, const TKvJsonValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TKvJsonNull>)
                writer.Null();
            else if constexpr (std::is_same_v<T, std::string>)
                writer.String(v);
            else if constexpr (std::is_same_v<T, long long>)
                writer.Integer(v);
            else if constexpr (std::is_same_v<T, bool>)
                writer.Boolean(v);
            else if constexpr (std::is_same_v<T, TKvJsonList>) {
                writer.BeginArray();
                for (const TKvJsonObject& item : v.Items) WriteObject(writer, item);
                writer.EndArray();
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                writer.BeginArray();
                for (const std::string& text : v) writer.String(text);
                writer.EndArray();
            } else {
                WriteObject(writer, *v);
            }
        },
        value);
}

void WriteObject(TQoJsonWriter& writer, const TKvJsonObject& object) {
    writer.BeginObject();
    for (const auto& [name, value] : object.Members) {
        writer.Key(name);
        WriteValue(writer, value);
    }
    writer.EndObject();
}

TKvJsonValue CodeValue(std::optional<int> code) {
    if (!code) return TKvJsonNull{};
    return static_cast<long long>(*code);
}

// The options a usage text names ("--ca", "--pem", ...).
std::vector<std::string> UsageOptions(const std::string& usage) {
    std::vector<std::string> options;
    for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        const size_t end = usage.find_first_of(" ]|", at);
        options.push_back(usage.substr(at, end == std::string::npos ? end : end - at));
    }
    return options;
}

}  // namespace

bool JsonOutput() { return Report().Enabled; }
void SetJsonOutput(bool enabled) { Report().Enabled = enabled; }

void PrintField(const std::string& name, const std::string& value) {
    if (JsonOutput())
        Report().Add(name, value);
    else
        platform::WriteConsoleLine(name + ": " + value);
}

void PrintNumber(const std::string& name, long long value) {
    if (JsonOutput())
        Report().Add(name, value);
    else
        platform::WriteConsoleLine(name + ": " + std::to_string(value));
}

void PrintFlag(const std::string& name, bool value) {
    if (JsonOutput())
        Report().Add(name, value);
    else
        platform::WriteConsoleLine(name + ": " + (value ? "yes" : "no"));
}

void PrintJsonText(const std::string& name, const std::string& value) {
    if (JsonOutput()) Report().Add(name, value);
}

void PrintJsonNumber(const std::string& name, long long value) {
    if (JsonOutput()) Report().Add(name, value);
}

void PrintJsonNull(const std::string& name) {
    if (JsonOutput()) Report().Add(name, TKvJsonNull{});
}

void PrintJsonList(const std::string& name, const std::vector<std::string>& values) {
    if (JsonOutput()) Report().Add(name, values);
}

void PrintVerdict(const std::string& name, const TKvVerdict& verdict, const std::string& failed,
                  const std::string& passed) {
    if (!JsonOutput()) {
        std::string text = verdict.Ok ? passed : failed;
        std::string why = verdict.Ok ? std::string() : verdict.Reason;
        if (!verdict.Ok && verdict.Code)
            why += (why.empty() ? "code " : "; code ") + CodeText(*verdict.Code);
        if (!why.empty()) text += " (" + why + ")";
        platform::WriteConsoleLine(name + ": " + text);
        return;
    }
    auto object = std::make_unique<TKvJsonObject>();
    object->Members.emplace_back("ok", verdict.Ok);
    object->Members.emplace_back("reason", verdict.Ok || verdict.Reason.empty()
                                               ? TKvJsonValue(TKvJsonNull{})
                                               : TKvJsonValue(verdict.Reason));
    object->Members.emplace_back("code", verdict.Ok ? TKvJsonValue(0LL) : CodeValue(verdict.Code));
    for (const auto& [detail, value] : verdict.Details) object->Members.emplace_back(detail, value);
    Report().Add(name, std::move(object));
}

void OpenGroup(const std::string& list) {
    TKvJsonReport& report = Report();
    if (!report.Enabled) return;
    TKvJsonValue& member = report.Current().Member(list, TKvJsonList{});
    auto& items = std::get<TKvJsonList>(member).Items;
    items.emplace_back();
    report.Open.push_back(&items.back());
}

void CloseGroup() {
    if (Report().Enabled && !Report().Open.empty()) Report().Open.pop_back();
}

std::string CodeText(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

int Fail(const std::string& message, std::optional<int> code) {
    if (JsonOutput()) {
        Report().Open.clear();
        if (!Report().Error) Report().Error.emplace(code, message);
    } else {
        platform::WriteConsoleLine("error: " + message +
                                   (code ? " (code " + CodeText(*code) + ")" : std::string()));
    }
    return 1;
}

int FailCode(int code) { return Fail(ResultText(code), code); }

int FailCode(int code, const std::string& fault) {
    return fault.empty() ? FailCode(code) : Fail(ResultText(code) + ": " + fault, code);
}

int FailUsage(const std::string& usage, const std::vector<std::string>& args) {
    const std::vector<std::string> known = UsageOptions(usage);
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-' &&
            std::find(known.begin(), known.end(), arg) == known.end())
            return Fail("unknown option " + arg + "; usage: " + usage);
    return Fail("usage: " + usage);
}

std::string ResultText(int code) {
    switch (code) {
        case AUTHENTICODE_ERROR_GENERAL:
            return "the file could not be examined";
        case AUTHENTICODE_ERROR_CANNOT_OPEN_FILE:
            return "the file cannot be opened: it is missing, a folder or not readable";
        case AUTHENTICODE_ERROR_FILE_TOO_SMALL:
            return "the file is too small to be a PE image";
        case AUTHENTICODE_ERROR_IO:
            return "the file ends before the headers say it does";
        case AUTHENTICODE_ERROR_CANNOT_REMOVE:
            return "the certificate table cannot be removed from this file";
        case AUTHENTICODE_ERROR_NOT_MZ:
            return "the file is not a PE image: it has no MZ header";
        case AUTHENTICODE_ERROR_NOT_PE:
            return "the file is not a PE image: it has no PE header";
        case AUTHENTICODE_ERROR_NO_SIGNATURE:
            return "the file is not signed: it has no certificate table";
        case AUTHENTICODE_ERROR_MALFORMED:
            return "the certificate table or the signature in it is malformed";
        case AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST:
            return "the signature names an unsupported digest algorithm";
        case AUTHENTICODE_ERROR_DIGEST_SIZE:
            return "the signed image digest has the wrong length for its algorithm";
        case AUTHENTICODE_ERROR_BAD_INDEX:
            return "there is no signature of that number";
        case AUTHENTICODE_ERROR_SIGNER_NOT_FOUND:
            return "the signer's certificate is not in the signature";
        case AUTHENTICODE_ERROR_BAD_SIGNATURE:
            return "the signature does not verify";
        case AUTHENTICODE_ERROR_TABLE_NOT_AT_END:
            return "data follows the certificate table, so it cannot be cut off";
        case AUTHENTICODE_ERROR_RESTORE_FAILED:
            return "a write failed and the file could not be put back as it was";
        case AUTHENTICODE_ERROR_FILE_TOO_LARGE:
            return "the file is too large for a certificate table: 4 GiB or more";
        case AUTHENTICODE_ERROR_BAD_PACKAGE:
            return "the file is an installer package whose structure does not read";
        case AUTHENTICODE_ERROR_WRITE_UNDONE:
            return "a write failed and was undone: the file is as it was";
        default:
            break;
    }
    if (code >= PKCS12_ERROR_INVALID_ASN_DATA && code <= PKCS12_ERROR_UNSUPPORTED_CRL_TYPE)
        return code == PKCS12_ERROR_INVALID_PASSWORD
                   ? "the password is wrong, or the PFX file is damaged"
                   : "the PFX file cannot be read: " + PKCS12ErrorMessage(code);
    return "the operation failed";
}

void FinishReport(const std::string& command, bool ok) {
    TKvJsonReport& report = Report();
    if (!report.Enabled) return;
    report.Open.clear();
    TQoJsonWriter writer;
    writer.BeginObject();
    writer.Key("schema");
    writer.Integer(kJsonSchemaVersion);
    writer.Key("command");
    if (command.empty())
        writer.Null();
    else
        writer.String(command);
    writer.Key("ok");
    writer.Boolean(ok && !report.Error);
    for (const auto& [name, value] : report.Root.Members) {
        writer.Key(name);
        WriteValue(writer, value);
    }
    if (report.Error) {
        writer.Key("error");
        writer.BeginObject();
        writer.Key("code");
        WriteValue(writer, CodeValue(report.Error->first));
        writer.Key("message");
        writer.String(report.Error->second);
        writer.EndObject();
    }
    writer.EndObject();
    platform::WriteConsoleLine(writer.Text());
}

}  // namespace tessary::inspect
