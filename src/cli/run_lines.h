// What a TessaryCMD run says: its lines as text, or with /json each as one JSON object on a
// line, so that a pipeline can read what was signed, with which certificate, server and time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessary {

// The outcome of one file of the run.
struct TKvFileOutcome {
    std::string File;
    bool Ok = false;
    // Signed: the certificate, the file digest, the server that gave the timestamp and the time
    // the timestamp names (UTC, YYYY-MM-DDThh:mm:ssZ).
    std::string Signer, Thumbprint, Digest, Server, Timestamp;
    // Failed: the engine's code, when there is one, and why, in words (each line said).
    std::optional<int> Code;
    std::vector<std::string> Reasons;
};

// Whether the run writes JSON (/json); set once, before the run's first line.
void SetJsonLines(bool enabled);
bool JsonLines();
// One line of the run: as it stands, or as {"message": "<line>"}.
void WriteRunLine(const std::string& text);
// With /json one object {"file", "ok", ...}; nothing otherwise (the text lines say it).
void WriteFileOutcome(const TKvFileOutcome& outcome);

}  // namespace tessary
