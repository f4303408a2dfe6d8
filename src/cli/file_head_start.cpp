#include "cli/file_head_start.h"

#include <optional>
#include <system_error>

#include "authenticode/signing_journal.h"
#include "platform/platform.h"

namespace tessary {

namespace {

// Whether an interrupted final write of this file waits to be completed (or cannot be told).
bool JournalWaits(const std::string& file) {
    try {
        const std::string journal = SigningJournalPathOf(file);
        return !journal.empty() && platform::FileExists(journal);
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

TKvPreparedFile PrepareFileForSigning(const std::string& file, const TKvPrepareOptions& options) {
    TKvPreparedFile prepared;
    prepared.Signer = std::make_unique<TQoAuthenticodeSigner>();
    TQoAuthenticodeSigner& signer = *prepared.Signer;
    // An old signature is not removed up front: the signer hashes the file as it will be
    // without it and swaps the tables in the final write, so that a failed or interrupted run
    // leaves the file as it was, old signature included.
    signer.SetReplaceExistingSignature(true);
    signer.SetExtendedSignature(options.ExtendedSignature);
    std::optional<TQoGatePass> hashing(std::in_place, options.Hashing);
    prepared.Opened = signer.OpenFile(file);
    if (prepared.Opened != 0) return prepared;
    if (options.Nest) {
        prepared.Nested = signer.NestInExistingSignature();
        if (prepared.Nested != 0) return prepared;
    }
    prepared.Hashed = signer.AddAuthenticode(options.Digest);
    return prepared;
}

TQoFileHeadStart::TQoFileHeadStart(std::string file, TKvPrepareOptions options)
    : FFile(std::move(file)), FOptions(options) {
    if (JournalWaits(FFile)) return;
    try {
        FPrepared = std::async(std::launch::async, PrepareFileForSigning, FFile, FOptions);
    } catch (const std::system_error&) {
        // No thread to be had: the file is prepared by Take, after the key, as it always was.
    }
}

TQoFileHeadStart::~TQoFileHeadStart() {
    // The thread may still hash; its result, the open file, is dropped once it is done.
    if (FPrepared.valid()) FPrepared.wait();
}

TKvPreparedFile TQoFileHeadStart::Take() {
    if (!FPrepared.valid()) return PrepareFileForSigning(FFile, FOptions);
    return FPrepared.get();
}

}  // namespace tessary
