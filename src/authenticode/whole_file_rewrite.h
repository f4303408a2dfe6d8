// The final write of formats whose signature moves bytes at the start of the file (a
// cabinet's header grows, a script's text is followed by a new block): the complete new file is
// written beside the old one under a temporary name, put on the disk, and renamed over it, so
// that a kill or power cut at any instant leaves the old file or the complete new one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "authenticode/table_update.h"
#include "platform/platform.h"
#include "util/stream.h"

namespace tessary {

// A new file already begun beside the old one: the final write goes on from where it stands.
struct TKvBegunFile {
    std::string Path;
    std::unique_ptr<platform::TQoFileStream> File;
};

class TQoWholeFileRewrite {
  public:
    // Opens the file (other writers denied) and notes its state; raises EPlatformError.
    void OpenFile(const std::string& path, platform::TKvFileMode mode = platform::fmOpenRead);
    // A caller's stream: the new content then replaces the stream's in place (no crash safety;
    // the caller owns the storage).
    void OpenStream(TQoStream& stream);
    bool IsOpen() const noexcept { return FStream != nullptr; }
    TQoStream& Stream() { return *FStream; }
    void SetObserver(TKvUpdateObserver observer) { FObserver = std::move(observer); }

    // Writes the new content through write and puts it in place. Raises EQoFileChangedError
    // (nothing written) when the file changed since it was opened, EQoWriteUndoneError when a
    // step failed before the rename (the temporary file is removed, the file is as it was).
    // The file is closed afterwards. begun, when it holds a file, is used in place of a new one.
    void Replace(const std::function<void(TQoStream& out)>& write, TKvBegunFile begun = {});

  private:
    void ConfirmUnchanged();
    void Announce(TKvUpdateStepKind kind, TKvUpdateTarget target, int64_t offset = 0,
                  ByteView data = {}) const;

    std::string FPath;
    std::unique_ptr<platform::TQoFileStream> FFile;
    TQoStream* FStream = nullptr;
    std::optional<platform::TKvFileState> FOpenState;
    TKvUpdateObserver FObserver;
};

}  // namespace tessary
