// The operating system behind one small interface: command line, files, console, clock,
// message box and randomness. Only the files below src/platform/ include OS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/secure_allocator.h"
#include "util/stream.h"

namespace tessary::platform {

// An error raised by the operating system layer (a file that cannot be opened, a failed write).
class EPlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Command line. On Windows the text is the process's own; elsewhere it is rebuilt from argv
// with quoting that the command-line tokenizer reads back as exactly the same arguments.
void InitCommandLine(int argc, char** argv);
// The text holds the password when one is given, hence the wiping storage.
SecureU16String CommandLineText();
// The full path of the running executable.
std::u16string ExecutablePath();

// Files. Paths are UTF-8 on Windows; elsewhere they are the bytes the system takes.
bool FileExists(const std::string& path);  // a regular file; links are followed

// The files a command-line argument names when its last component holds * or ?: on Windows,
// where no shell expands them, the regular files that match, sorted (an empty list when none
// does). Nothing when the argument is no pattern to expand, which elsewhere it never is: the
// shell has expanded it already.
std::optional<std::vector<std::string>> ExpandFilePattern(const std::string& argument);

// Which file a handle or a path leads to, and what tells that it changed: the file itself
// (device and inode, or volume serial and file index), its size, the time of its last data
// change and of its last change of any kind (data, size, links, owner, mode).
struct TKvFileState {
    uint64_t Device = 0;
    uint64_t FileId = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    uint64_t Owner = 0;  // the owning user where the system has one (0 on Windows)
    bool Regular = false;

    bool SameFile(const TKvFileState& other) const noexcept {
        return Device == other.Device && FileId == other.FileId;
    }
    bool operator==(const TKvFileState&) const = default;
};

enum TKvFileMode : int {
    fmOpenRead,       // read only, other writers denied
    fmOpenReadWrite,  // read and write, other writers denied
    fmCreate,         // created or emptied, read and write, other writers denied
};

// A file opened by OpenFileStream or CreateNewFile.
class TQoFileStream : public TQoStream {
  public:
    // The file as the open handle sees it now; raises when the system cannot say.
    virtual TKvFileState State() = 0;
};

// Raises EPlatformError when the file cannot be opened.
std::unique_ptr<TQoFileStream> OpenFileStream(const std::string& path, TKvFileMode mode);
// Up to count bytes from the start of a regular file, read without a lock or a share mode that
// would keep another open out (for telling formats apart); empty when it cannot be read.
ByteArray ReadFileStart(const std::string& path, size_t count);
// Creates a file that must not exist yet (a link at the name counts as existing and is not
// followed), for reading and writing with other writers denied. Raises when it cannot.
std::unique_ptr<TQoFileStream> CreateNewFile(const std::string& path);
// The file at path (links followed, or the link itself when followLinks is false); nothing
// when no file is there or it cannot be examined.
std::optional<TKvFileState> PathState(const std::string& path, bool followLinks = true);
// The user this process acts for, as TKvFileState::Owner counts users (0 on Windows).
uint64_t EffectiveUser();
// Removes the name; false when nothing was there. Raises on any other failure.
bool RemoveFile(const std::string& path);
// The folder, with its trailing separator, where the journals of final writes live: one for
// every file of this machine (POSIX: /var/tmp, which survives a restart and where anyone may
// create a name but only its owner may remove it) or of this user (Windows: the user's folder
// for temporary files). Raises EPlatformError when the folder is missing, or on POSIX when it
// is a link, belongs to another user than root or this one, or lets others remove names.
std::string JournalDirectory();
// Puts the directory holding path on the disk, so that a name created or removed in it
// survives a power cut. Raises when the system reports a failure of the disk.
void FlushDirectoryOf(const std::string& path);

// Keeps the memory of this process out of core dumps and crash reports, since it holds
// passwords and private keys while it runs.
void DisableCoreDumps();

// Console: one whole line on standard output; lines written by several threads at once never
// mix.
void WriteConsoleLine(const std::string& text);

// Standard input read for a secret (a password typed or piped in). While the object lives, a
// terminal does not echo what is typed; its settings come back on every way out. Bytes are
// UTF-8: on a Windows console the typed text is converted, elsewhere they pass as they come.
class TQoSecretInput {
  public:
    TQoSecretInput();
    ~TQoSecretInput();
    TQoSecretInput(const TQoSecretInput&) = delete;
    TQoSecretInput& operator=(const TQoSecretInput&) = delete;

    // Up to count bytes of what was typed or piped; 0 at the end of the input.
    size_t Read(uint8_t* buffer, size_t count);

  private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// An environment variable as UTF-8, in wiping storage (it may hold a secret); empty when unset.
std::optional<SecureString> EnvironmentVariable(const std::string& name);
// Takes the variable out of this process's environment, its old value overwritten first where
// the system keeps it in the process's memory, so that no later look at the environment (a
// child process, a crash report) finds a secret there.
void ClearEnvironmentVariable(const std::string& name);
// The proxy the system is set to use for plain HTTP (on Windows the WinHTTP setting, as
// netsh winhttp set proxy writes it) as host:port, and its list of hosts reached directly,
// entries separated by ';'; nothing when the system names none (always elsewhere).
struct TKvSystemProxy {
    std::string Proxy;
    std::string Bypass;
};
std::optional<TKvSystemProxy> SystemProxySetting();
// A modal message showing one line of text (one line on standard error outside Windows).
void ShowMessageBox(const std::string& text);
// Whether a modal message can be answered by someone: on Windows only when standard input and
// output are an interactive console; never elsewhere, where the console line stands for it.
// An unattended build must never wait for a click.
bool MessageBoxesAnswerable();

// Holds off Ctrl+C and termination requests while it lives, so that a step that must not be
// cut in half (the final write into a file) runs to its end; a request that came in meanwhile
// takes effect when the last such object of the process goes away (several threads may each
// hold one). A killed process cannot be held off.
class TQoInterruptDeferral {
  public:
    TQoInterruptDeferral();
    ~TQoInterruptDeferral();
    TQoInterruptDeferral(const TQoInterruptDeferral&) = delete;
    TQoInterruptDeferral& operator=(const TQoInterruptDeferral&) = delete;

    // Lets go before the object goes. When a request came in while any deferral was held,
    // report runs first (no other deferral is let go meanwhile, so what it says is whole), and
    // the process ends with exit code 1, instead of by the signal, once the last deferral goes.
    void Release(const std::function<void()>& report);

  private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// Clock, as TDateTime values (days since 1899-12-30, fraction the time of day).
double NowLocal();
double NowUtc();
uint64_t TickCountMs();
// Blocks the calling thread for the given number of milliseconds.
void SleepMs(uint32_t milliseconds);
uint64_t PerformanceCounter();
// The process identifier, as seed material.
uint64_t ProcessId();

// Fills buffer from the operating system's random source; false when it is unavailable.
bool OsRandomBytes(void* buffer, size_t count);

}  // namespace tessary::platform
