#include "cli/run_lines.h"

#include <atomic>

#include "platform/platform.h"
#include "util/json_writer.h"

namespace tessary {

namespace {

// Process-wide: the form of the run's console lines, chosen once from the command line.
std::atomic<bool> jsonLines{false};

void Member(TQoJsonWriter& writer, const char* name, const std::string& value) {
    writer.Key(name);
    writer.String(value);
}

}  // namespace

void SetJsonLines(bool enabled) { jsonLines.store(enabled); }

bool JsonLines() { return jsonLines.load(); }

void WriteRunLine(const std::string& text) {
    if (!JsonLines()) {
        platform::WriteConsoleLine(text);
        return;
    }
    TQoJsonWriter writer;
    writer.BeginObject();
    Member(writer, "message", text);
    writer.EndObject();
    platform::WriteConsoleLine(writer.Text());
}

void WriteFileOutcome(const TKvFileOutcome& outcome) {
    if (!JsonLines()) return;
    TQoJsonWriter writer;
    writer.BeginObject();
    Member(writer, "file", outcome.File);
    writer.Key("ok");
    writer.Boolean(outcome.Ok);
    if (outcome.Ok) {
        Member(writer, "signer", outcome.Signer);
        Member(writer, "thumbprint", outcome.Thumbprint);
        Member(writer, "digest", outcome.Digest);
        Member(writer, "server", outcome.Server);
        Member(writer, "timestamp", outcome.Timestamp);
    } else {
        writer.Key("code");
        if (outcome.Code)
            writer.Integer(*outcome.Code);
        else
            writer.Null();
        std::string reason;
        for (const std::string& line : outcome.Reasons)
            reason += (reason.empty() ? "" : "; ") + line;
        Member(writer, "reason", reason);
    }
    writer.EndObject();
    platform::WriteConsoleLine(writer.Text());
}

}  // namespace tessary
