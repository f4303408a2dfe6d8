// The common base of the Authenticode signer and verifier: both open a PE file (or a caller's
// stream), run the header check and keep the file until it is closed.
#pragma once

namespace tessary {

class TQoAuthenticodeProcessor {
  public:
    TQoAuthenticodeProcessor() = default;
    virtual ~TQoAuthenticodeProcessor() = default;
    TQoAuthenticodeProcessor(const TQoAuthenticodeProcessor&) = delete;
    TQoAuthenticodeProcessor& operator=(const TQoAuthenticodeProcessor&) = delete;
};

}  // namespace tessary
