// A file to sign opened and hashed on a thread of its own while the key is made ready (a PFX
// decrypted, a token logged in to), so that the key's fixed cost runs beside the hashing.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "authenticode/authenticode_signer.h"
#include "authenticode/image_digest.h"
#include "util/counting_gate.h"

namespace tessary {

// What opening and hashing a file gave, before anything is said about it or written to it:
// the signer holds the open file and its digest once Opened, Nested and Hashed say so. A
// prepared file that is dropped closes its file untouched.
struct TKvPreparedFile {
    std::unique_ptr<TQoAuthenticodeSigner> Signer;
    int Opened = 0;       // OpenFile's code
    int Nested = 0;       // NestInExistingSignature's code, when the signature is nested
    bool Hashed = false;  // AddAuthenticode succeeded
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

// How a file is prepared: its digest, whether the new signature is nested (/as), and the gate
// that bounds the files hashed at once (none for a single file).
struct TKvPrepareOptions {
    TKvAuthenticodeDigestAlgorithm Digest = acSHA256;
    bool Nest = false;
    TQoCountingGate* Hashing = nullptr;
    bool ExtendedSignature = false;  // an installer package's pre-hash signed as well (/msi-dse)
};

// Opens the file for signing (an old signature kept until the final write) and hashes it.
// Writes nothing but what completing an interrupted final write takes (see OpenFile).
TKvPreparedFile PrepareFileForSigning(const std::string& file, const TKvPrepareOptions& options);

// Prepares one file on a thread while its owner makes the key ready. A file with an
// interrupted final write of its own waits for Take: completing it writes to the file, which
// a run whose key then fails must not have done. Dropped without Take, it waits for the thread
// and closes the file untouched.
class TQoFileHeadStart {
  public:
    TQoFileHeadStart(std::string file, TKvPrepareOptions options);
    TQoFileHeadStart(const TQoFileHeadStart&) = delete;
    TQoFileHeadStart& operator=(const TQoFileHeadStart&) = delete;
    ~TQoFileHeadStart();

    const std::string& File() const noexcept { return FFile; }
    // The prepared file, once; raises what preparing it raised.
    TKvPreparedFile Take();

  private:
    std::string FFile;
    TKvPrepareOptions FOptions;
    std::future<TKvPreparedFile> FPrepared;  // not valid: prepared by Take
};

}  // namespace tessary
