// The operating system behind one small interface: command line, files, console, clock,
// message box and randomness. Only the files below src/platform/ include OS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// Files. Paths are UTF-8.
bool FileExists(const std::string& path);  // a regular file; links are followed

enum TKvFileMode : int {
    fmOpenRead,       // read only, other writers denied
    fmOpenReadWrite,  // read and write, other writers denied
    fmCreate,         // created or emptied, read and write, other writers denied
};
// Raises EPlatformError when the file cannot be opened.
std::unique_ptr<TQoStream> OpenFileStream(const std::string& path, TKvFileMode mode);

// Console: one whole line on standard output.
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
// A modal message showing one line of text (one line on standard error outside Windows).
void ShowMessageBox(const std::string& text);
// Whether a modal message can be answered by someone: on Windows only when standard input and
// output are an interactive console; never elsewhere, where the console line stands for it.
// An unattended build must never wait for a click.
bool MessageBoxesAnswerable();

// Holds off Ctrl+C and termination requests while it lives, so that a step that must not be
// cut in half (the final write into a file) runs to its end; a request that came in meanwhile
// takes effect when the object goes away. A killed process cannot be held off.
class TQoInterruptDeferral {
  public:
    TQoInterruptDeferral();
    ~TQoInterruptDeferral();
    TQoInterruptDeferral(const TQoInterruptDeferral&) = delete;
    TQoInterruptDeferral& operator=(const TQoInterruptDeferral&) = delete;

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
// Process and thread identifiers, as seed material.
uint64_t ProcessId();
uint64_t ThreadId();

// Fills buffer from the operating system's random source; false when it is unavailable.
bool OsRandomBytes(void* buffer, size_t count);

}  // namespace tessary::platform
