#include "authenticode/whole_file_rewrite.h"

#include "authenticode/authenticode_errors.h"
#include "platform/file_replace.h"

namespace tessary {

namespace {

// Announces every write before it reaches the file beneath.
class TQoAnnouncingStream : public TQoStream {
  public:
    TQoAnnouncingStream(TQoStream& target, std::function<void(int64_t, ByteView)> announce)
        : FTarget(target), FAnnounce(std::move(announce)) {}
    int64_t Read(void* buffer, int64_t count) override { return FTarget.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        FAnnounce(FTarget.Position(),
                  ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)));
        return FTarget.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TKvSeekOrigin origin) override {
        return FTarget.Seek(offset, origin);
    }
    int64_t Size() override { return FTarget.Size(); }
    void SetSize(int64_t newSize) override { FTarget.SetSize(newSize); }
    void Flush() override { FTarget.Flush(); }

  private:
    TQoStream& FTarget;
    std::function<void(int64_t, ByteView)> FAnnounce;
};

}  // namespace

void TQoWholeFileRewrite::OpenFile(const std::string& path, platform::TKvFileMode mode) {
    FFile = platform::OpenFileStream(path, mode);
    FStream = FFile.get();
    FPath = path;
    FOpenState = FFile->State();
}

void TQoWholeFileRewrite::OpenStream(TQoStream& stream) {
    FFile.reset();
    FStream = &stream;
    FPath.clear();
    FOpenState.reset();
}

void TQoWholeFileRewrite::Announce(TKvUpdateStepKind kind, TKvUpdateTarget target, int64_t offset,
                                   ByteView data) const {
    if (FObserver) FObserver(TKvUpdateStep{kind, target, offset, data, 0});
}

void TQoWholeFileRewrite::ConfirmUnchanged() {
    bool same = true;
    try {
        const platform::TKvFileState now = FFile->State();
        const auto atPath = platform::PathState(FPath);
        same = now == *FOpenState && atPath && *atPath == now;
    } catch (const platform::EPlatformError&) {
        same = false;
    }
    if (!same)
        throw EQoFileChangedError(AUTHENTICODE_ERROR_IO,
                                  "The file changed while it was being signed");
}

void TQoWholeFileRewrite::Replace(const std::function<void(TQoStream& out)>& write,
                                  TKvBegunFile begun) {
    if (!FFile) {
        TQoMemoryStream built;
        write(built);
        FStream->SetSize(0);
        FStream->SetPosition(0);
        FStream->WriteBytes(built.Bytes());
        return;
    }
    std::unique_ptr<platform::TQoFileStream> out = std::move(begun.File);
    const std::string temporary = out ? begun.Path : platform::TemporaryNameBeside(FPath);
    // A begun copy is closed before it is deleted: some systems delete no open file.
    const auto discard = [&] {
        out.reset();
        platform::DeleteFileQuietly(temporary);
    };
    bool renamed = false;
    try {
        ConfirmUnchanged();
        if (!out) {
            Announce(usCreate, utCopy);
            out = platform::CreateNewFile(temporary);
        }
        TQoAnnouncingStream announced(
            *out, [this](int64_t at, ByteView data) { Announce(usWrite, utCopy, at, data); });
        write(announced);
        Announce(usFlush, utCopy);
        out->Flush();
        out.reset();
        platform::CopyAccessRights(FPath, temporary);
        ConfirmUnchanged();
        // The old file is let go before the rename, which some systems refuse over an open file.
        FFile.reset();
        FStream = nullptr;
        Announce(usRename, utFile);
        platform::ReplaceFileWith(temporary, FPath);
        renamed = true;
        Announce(usFlushDirectory, utDirectory);
        platform::FlushDirectoryOf(FPath);
    } catch (const EQoFileChangedError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        if (renamed) throw;
        discard();
        throw EQoWriteUndoneError(AUTHENTICODE_ERROR_WRITE_UNDONE,
                                  std::string("The new file could not be written (") + e.what() +
                                      "); the file is as it was");
    }
}

}  // namespace tessary
