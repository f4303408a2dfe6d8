// The Windows side of the platform layer: the process's own command line, CreateFileW streams
// that deny other writers, console output, the message box, the clock and BCryptGenRandom.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/unix_seconds.h"
#include "platform/windows/system_message.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

// ToU16, CommandLineText and EnvironmentVariable reinterpret wchar_t buffers as char16_t and back;
// that works only while both are two bytes wide, so a build where they differ stops here.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

// Converts in two passes: the first call, with no output buffer, returns the number of UTF-16
// units, the second fills a string of that size. The length is passed explicitly, so zero
// characters inside the text survive and no terminator is counted. Empty text returns early
// because MultiByteToWideChar treats a length of 0 as an error.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::u16string ToU16(const wchar_t* s, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(s), length);
}

// A FILETIME (100 ns units since 1601-01-01) as a TDateTime.
double FileTimeToDateTime(const FILETIME& ft) {
    // The halves are copied one by one because a FILETIME is only guaranteed 4-byte alignment, too
    // little for reading it as a 64-bit integer in place.
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // The subtracted constant is 1970-01-01 on the FILETIME scale, and 1e7 ticks make a second:
    // 116444736010000000 becomes 1.0 Unix second. A present-day tick count exceeds what a double
    // holds exactly, so the result is good to a few microseconds, not to one tick.
    return UnixSecondsToDateTime((static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7);
}

int64_t FileTimeNs(const FILETIME& ft) {
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<int64_t>(t.QuadPart) * 100;
}

// Volume serial and file index, size, last write and last change of the file behind a handle.
bool HandleState(HANDLE handle, TKvFileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    state.Device = info.dwVolumeSerialNumber;
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined. High 1 and low 2 give 0x100000002. The size below is put together the same way.
    state.FileId = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    state.Size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    state.ModifiedNs = FileTimeNs(info.ftLastWriteTime);
    // Both tests are needed: a folder's handle also counts as a disk handle, and a pipe or device
    // has no directory attribute.
    state.Regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    ::GetFileType(handle) == FILE_TYPE_DISK;
    // The change time also moves with renames, links and attributes; where the file system
    // does not keep one, the last write stands for it.
    FILE_BASIC_INFO basic;
    state.ChangedNs = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                          ? static_cast<int64_t>(basic.ChangeTime.QuadPart) * 100
                          : state.ModifiedNs;
    return true;
}

// The folder part of a path ("." when there is none).
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // A root keeps its slash. "C:\a.txt" has it at index 2 and gives "C:\", since "C:" alone would
    // mean the current folder of that drive; "\a.txt" gives "\". Any deeper path drops it:
    // "C:\dir\a.txt" gives "C:\dir".
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// A stream that takes over an open handle and closes it in the destructor, so nobody else may
// close it. The position is the handle's own file pointer, shared by Read, Write, Seek and
// SetSize; threads using one stream at once would move it under each other.
class WindowsFileStream : public TQoFileStream {
  public:
    explicit WindowsFileStream(HANDLE handle) : FHandle(handle) {}
    ~WindowsFileStream() override { ::CloseHandle(FHandle); }

    // Keeps reading until count bytes are in or ReadFile yields nothing more. An error ends the
    // loop just as the end of the file does, so the caller learns of either only by a result
    // smaller than count.
    int64_t Read(void* buffer, int64_t count) override {
        int64_t total = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (total < count) {
            // ReadFile takes a 32-bit length, so larger requests go in pieces of at most 1 GiB: 3
            // GiB takes at least three calls.
            DWORD want = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
            DWORD got = 0;
            if (!::ReadFile(FHandle, p + total, want, &got, nullptr) || got == 0) break;
            total += got;
        }
        return total;
    }
    // Either all count bytes are written or an exception is thrown. After an exception, part of
    // the data may already be in the file and the position has moved past it.
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t total = 0;
        auto* p = static_cast<const uint8_t*>(buffer);
        while (total < count) {
            DWORD want = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
            DWORD done = 0;
            if (!::WriteFile(FHandle, p + total, want, &done, nullptr) || done == 0)
                throw EPlatformError("Stream write error: " + SystemMessage(::GetLastError()));
            total += done;
        }
        return total;
    }
    // Does not throw on failure: a second move by zero from the current place asks where the
    // pointer stands, and that is returned. Callers find out by comparing the result with the
    // target, as SetSize does.
    int64_t Seek(int64_t offset, TKvSeekOrigin origin) override {
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        LARGE_INTEGER result;
        DWORD method = origin == soBeginning ? FILE_BEGIN
                       : origin == soCurrent ? FILE_CURRENT
                                             : FILE_END;
        if (!::SetFilePointerEx(FHandle, distance, &result, method)) {
            distance.QuadPart = 0;
            ::SetFilePointerEx(FHandle, distance, &result, FILE_CURRENT);
        }
        return result.QuadPart;
    }
    int64_t Size() override {
        LARGE_INTEGER size;
        return ::GetFileSizeEx(FHandle, &size) ? size.QuadPart : 0;
    }
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer must go to newSize
    // first. Afterwards the old position returns, held to the new end: from position 100,
    // shrinking to 40 leaves the pointer at 40.
    void SetSize(int64_t newSize) override {
        int64_t position = Position();
        if (Seek(newSize, soBeginning) != newSize || !::SetEndOfFile(FHandle))
            throw EPlatformError("Cannot change the file size: " + SystemMessage(::GetLastError()));
        Seek(std::min(position, newSize), soBeginning);
    }
    // FlushFileBuffers needs a handle with write access, so on a stream opened with fmOpenRead
    // this throws.
    void Flush() override {
        if (!::FlushFileBuffers(FHandle))
            throw EPlatformError("Cannot write the file to the disk: " +
                                 SystemMessage(::GetLastError()));
    }
    // Asks the handle and not a name, so the Device and FileId it returns can be compared with
    // those PathState finds under a path, to tell whether both are the same file.
    TKvFileState State() override {
        TKvFileState state;
        if (!HandleState(FHandle, state))
            throw EPlatformError("Cannot examine the open file: " +
                                 SystemMessage(::GetLastError()));
        return state;
    }

  private:
    HANDLE FHandle;
};

}  // namespace

// Nothing to keep: CommandLineText asks Windows for the full UTF-16 line, whereas the char
// arguments of main have been through the ANSI code page and may have lost characters.
void InitCommandLine(int, char**) {}

// Returns the raw line, program name and quotes included; splitting it into arguments is left to
// the caller.
SecureU16String CommandLineText() {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) return {};
    return SecureU16String(reinterpret_cast<const char16_t*>(line), wcslen(line));
}

// GetModuleFileNameW does not report the size it needs; it fills the buffer and returns the
// buffer's size when the path was cut. Hence the retry with doubled buffers: 261, 522 and so on up
// to 33408 characters. An empty result means that the call failed.
std::u16string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // Strictly less than the buffer size means the whole path and its terminator fitted.
        if (n < buffer.size()) return ToU16(buffer.data(), n);
        // Windows paths stay below 32768 characters, so a larger buffer would gain nothing; this
        // also bounds the loop.
        if (buffer.size() >= 32768) return ToU16(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// True for anything but a folder that can be found under the name; a link is judged by what it
// leads to. Every failure, denied access included, reads as false.
bool FileExists(const std::string& path) {
    std::wstring wide = Widen(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link: judge its target.
    HANDLE h =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The open followed the link, so one whose target is gone ends here as not existing.
    // FILE_FLAG_BACKUP_SEMANTICS lets a target folder be opened too, to be ruled out by its
    // attributes below.
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = ::GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    return ok;
}

// Three results to tell apart: nullopt when the name holds no wildcard and is to be taken as
// written, an empty list when a pattern matched no file, otherwise the matching files sorted.
std::optional<std::vector<std::string>> ExpandFilePattern(const std::string& argument) {
    // Only the last component may hold the pattern; the folder part is kept as it was written.
    const size_t cut = argument.find_last_of("\\/:");
    // The separator stays with the folder: for "logs\*.txt" cut is 4, nameStart 5 and folder
    // "logs\", so a match a.txt becomes "logs\a.txt". The colon counts as well, so "C:*.txt" keeps
    // "C:".
    const size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    if (argument.find_first_of("*?", nameStart) == std::string::npos) return std::nullopt;
    const std::string folder = argument.substr(0, nameStart);
    std::vector<std::string> matches;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(Widen(argument).c_str(), &found);
    // A search that cannot start, for example because the folder is missing, looks the same to the
    // caller as a pattern without matches.
    if (search == INVALID_HANDLE_VALUE) return matches;
    do {
        // In a do-while loop continue jumps to the condition, so FindNextFileW still moves on past
        // the folder.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        matches.push_back(folder + Utf16ToUtf8(ToU16(found.cFileName, wcslen(found.cFileName))));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // The order of FindNextFileW depends on the file system. Sorting the UTF-8 bytes makes it
    // repeatable; capital ASCII letters come before small ones.
    std::sort(matches.begin(), matches.end());
    return matches;
}

// Only fmCreate makes a file or empties an existing one; the other modes need it to exist. Since
// writing is not shared, the open also fails while another handle has the file open for writing.
std::unique_ptr<TQoFileStream> OpenFileStream(const std::string& path, TKvFileMode mode) {
    DWORD access = mode == fmOpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = mode == fmCreate ? CREATE_ALWAYS : OPEN_EXISTING;
    // Other readers may share the file; other writers are kept out while it is open.
    HANDLE h = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken before the message is put together, since later calls may overwrite the thread's
        // last error.
        DWORD err = ::GetLastError();
        throw EPlatformError(
            std::string(mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + path +
            "\". " + SystemMessage(err));
    }
    // Device names such as NUL open successfully through CreateFileW, but they have no size or
    // position that a stream could use.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw EPlatformError("Cannot open file \"" + path + "\". Not a regular file");
    }
    return std::make_unique<WindowsFileStream>(h);
}

ByteArray ReadFileStart(const std::string& path, size_t count) {
    HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    ByteArray bytes(count);
    DWORD got = 0;
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        !::ReadFile(h, bytes.data(), static_cast<DWORD>(count), &got, nullptr))
        got = 0;
    ::CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

// The test for the name and the creation are one step in the system, so of two callers racing for
// the same name one gets the stream and the other the exception.
std::unique_ptr<TQoFileStream> CreateNewFile(const std::string& path) {
    // CREATE_NEW fails on any existing name, a link included; write-through puts the data on
    // the disk as it is written, and the flush before use covers the rest.
    HANDLE h =
        ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EPlatformError("Cannot create file \"" + path + "\". " +
                             SystemMessage(::GetLastError()));
    return std::make_unique<WindowsFileStream>(h);
}

// Describes what a path names now. With followLinks off, a link yields its own state and not its
// target's. Folders can be opened as well and come back with Regular false. Nullopt covers every
// failure, so a missing file and a forbidden one look alike.
std::optional<TKvFileState> PathState(const std::string& path, bool followLinks) {
    // Asking for attributes only meets no sharing conflict with the opener's handle.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    TKvFileState state;
    const bool ok = HandleState(h, state);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return state;
}

// Windows identifies accounts by SID and not by a number, so this is a constant and cannot tell
// two users apart.
uint64_t EffectiveUser() { return 0; }

// True means that the name was deleted, false that there was nothing to delete; anything else
// throws. A stream from OpenFileStream or CreateNewFile does not share deletion, so it must be
// destroyed before its file is removed, or this throws a sharing violation.
bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(Widen(path).c_str())) return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    throw EPlatformError("Cannot remove \"" + path + "\". " + SystemMessage(err));
}

std::string JournalDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH + 2);
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size())
        throw EPlatformError("Cannot find the folder for journals: " +
                             SystemMessage(::GetLastError()));
    std::string directory = Utf16ToUtf8(ToU16(buffer.data(), n));
    if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
    const DWORD attributes = ::GetFileAttributesW(buffer.data());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw EPlatformError("Cannot use the journal folder \"" + directory + "\"");
    return directory;
}

void FlushDirectoryOf(const std::string& path) {
    // NTFS logs every change of a name; flushing the folder's handle writes that log out.
    // Where the system does not let a folder be opened or flushed this way, the journal of
    // the file system is all there is.
    const std::string directory = DirectoryOf(path);
    // FILE_FLAG_BACKUP_SEMANTICS is what makes CreateFileW open a folder at all, and
    // FlushFileBuffers demands write access.
    HANDLE h = ::CreateFileW(Widen(directory).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const bool ok = ::FlushFileBuffers(h) != 0;
    // Read before CloseHandle, which may replace it; it has a meaning only when ok is false.
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    // These four codes say that the folder cannot be flushed this way and are let pass; another
    // code, such as a device error, means that the change may not have reached the disk.
    if (!ok && err != ERROR_ACCESS_DENIED && err != ERROR_INVALID_FUNCTION &&
        err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED)
        throw EPlatformError("Cannot write the folder \"" + directory + "\" to the disk. " +
                             SystemMessage(err));
}

void DisableCoreDumps() {
    // No fault dialog and no error report of this process; where the system offers it, a
    // report that is made all the same leaves the heap (with the password and key) out.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
    // WerSetFlags is looked up at run time, so the program still starts on a system that does not
    // export it. kernel32.dll is loaded in every Windows process, so its handle is only borrowed
    // and needs no release.
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        auto setFlags = reinterpret_cast<WerSetFlagsFunction>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "WerSetFlags")));
        constexpr DWORD kNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
        if (setFlags) setFlags(kNoHeap);
    }
}

void WriteConsoleLine(const std::string& text) {
    // Shared by all callers in the process: a redirected line may take several WriteFile calls,
    // and without the lock lines from two threads could mix.
    static std::mutex lineLock;
    std::lock_guard lock(lineLock);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // A process started without a console or redirection may have no output handle; the text is
    // then dropped.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::string line = text + "\r\n";
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console, which makes it the test for redirection.
    // WriteConsoleW takes UTF-16, so the text does not depend on the console's code page.
    if (::GetConsoleMode(out, &mode)) {
        std::wstring wide = Widen(line);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes.
    size_t done = 0;
    // A pipe may accept only part of the line, so the rest is offered again. If writing fails, the
    // remainder is given up without an error to the caller.
    while (done < line.size()) {
        DWORD written = 0;
        if (!::WriteFile(out, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                         nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

namespace {

// The console input mode to put back should Ctrl+C or a closing console end the process while
// echo is off; the control handler runs on a thread of its own and can reach nothing else.
HANDLE gSecretConsole = nullptr;
// There is one saved mode for the whole process, so only one TQoSecretInput may hold the console
// at a time; a second would save the mode with echo already off as the one to restore.
DWORD gConsoleModeBeforeSecret = 0;

BOOL WINAPI RestoreConsoleMode(DWORD) {
    if (gSecretConsole != nullptr) ::SetConsoleMode(gSecretConsole, gConsoleModeBeforeSecret);
    return FALSE;  // the default handling goes on and ends the process
}

}  // namespace

// Console and redirected input share this state, but Pending and Offset serve the console alone.
// Input is the process's standard handle and is not closed here.
struct TQoSecretInput::TState {
    HANDLE Input = INVALID_HANDLE_VALUE;
    bool Console = false;
    // Set only when the mode really was changed, so the destructor does not write back a mode that
    // was never replaced.
    bool Restore = false;
    SecureString Pending;  // typed text converted to UTF-8, not yet handed out
    // Never beyond Pending.size(); when equal, all has been handed out and Read must fetch more.
    size_t Offset = 0;
};

TQoSecretInput::TQoSecretInput() : FState(std::make_unique<TState>()) {
    FState->Input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe. Console then stays false, Read passes bytes through
    // and the destructor has nothing to undo.
    if (FState->Input == nullptr || FState->Input == INVALID_HANDLE_VALUE ||
        !::GetConsoleMode(FState->Input, &mode))
        return;
    FState->Console = true;
    gSecretConsole = FState->Input;
    // The mode is saved and the handler installed before echo goes off. The other way round, a
    // Ctrl+C in between would leave the user's console without echo.
    gConsoleModeBeforeSecret = mode;
    ::SetConsoleCtrlHandler(RestoreConsoleMode, TRUE);
    // Line input makes ReadConsoleW return at Enter, and processed input keeps Ctrl+C a signal
    // instead of a character in the secret.
    FState->Restore =
        ::SetConsoleMode(FState->Input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                            ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) != 0;
}

TQoSecretInput::~TQoSecretInput() {
    if (!FState->Console) return;
    // Echo comes back while the handler is still installed, so there is no moment at which an
    // interrupt could leave it off.
    if (FState->Restore) ::SetConsoleMode(FState->Input, gConsoleModeBeforeSecret);
    ::SetConsoleCtrlHandler(RestoreConsoleMode, FALSE);
    gSecretConsole = nullptr;
}

// Hands out at most count bytes and returns how many; 0 stands for the end of input as well as for
// a failed read. Redirected bytes come as they are, while console text is converted to UTF-8
// first.
size_t TQoSecretInput::Read(uint8_t* buffer, size_t count) {
    TState& state = *FState;
    if (!state.Console) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
        return ::ReadFile(state.Input, buffer, want, &got, nullptr) ? got : 0;
    }
    // Only an emptied store leads to another console read, so a call never blocks while typed text
    // is waiting.
    if (state.Offset == state.Pending.size()) {
        SecureU16String typed(256, u'\0');
        DWORD got = 0;
        if (!::ReadConsoleW(state.Input, typed.data(), static_cast<DWORD>(typed.size()), &got,
                            nullptr) ||
            got == 0)
            return 0;
        typed.resize(got);
        state.Pending = SecureUtf16ToUtf8(typed);
        state.Offset = 0;
    }
    // A typed line may need several calls: "abc" and Enter arrive as five bytes with CR and LF, so
    // a count of 4 gets four bytes and the next call the last one.
    const size_t n = std::min(count, state.Pending.size() - state.Offset);
    std::copy_n(state.Pending.data() + state.Offset, n, buffer);
    state.Offset += n;
    return n;
}

std::optional<SecureString> EnvironmentVariable(const std::string& name) {
    const std::wstring wide = Widen(name);
    // With no buffer the call returns the size including the terminating zero, while the second
    // call returns the length without it: for "abc" 4 and then 3.
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return SecureString();
    }
    SecureU16String value(size, u'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(wide.c_str(), reinterpret_cast<wchar_t*>(value.data()), size);
    // If the variable grew between the two calls, length is the new size needed and the buffer
    // holds no usable value; the result is then empty, as it is when the second call fails.
    value.resize(length < size ? length : 0);
    return SecureUtf16ToUtf8(value);
}

void ClearEnvironmentVariable(const std::string& name) {
    // The C runtime keeps a copy of the block beside the system's: both lose the name.
    const std::wstring wide = Widen(name);
    ::_wputenv((wide + L"=").c_str());
    ::SetEnvironmentVariableW(wide.c_str(), nullptr);
}

void ShowMessageBox(const std::string& text) {
    std::vector<wchar_t> exe(MAX_PATH + 1, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), MAX_PATH);
    std::wstring caption(exe.data(), n);
    // The caption is the program's bare file name: "C:\Tools\app.exe" gives "app". Only the last
    // dot counts, so "app.v2.exe" gives "app.v2".
    size_t slash = caption.find_last_of(L"\\/");
    if (slash != std::wstring::npos) caption.erase(0, slash + 1);
    size_t dot = caption.rfind(L'.');
    if (dot != std::wstring::npos) caption.erase(dot);
    ::MessageBoxW(nullptr, Widen(text).c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

// SystemTimeToFileTime takes the fields as they stand, without a time zone, so the result is the
// local wall clock. It jumps when daylight saving starts or ends and does not suit measuring
// intervals.
double NowLocal() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    FILETIME ft;
    ::SystemTimeToFileTime(&st, &ft);
    return FileTimeToDateTime(ft);
}

double NowUtc() {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return FileTimeToDateTime(ft);
}

// Milliseconds since the system started. They do not follow changes of the clock, and at 64 bits
// do not wrap after 49.7 days as a 32-bit count does.
uint64_t TickCountMs() { return ::GetTickCount64(); }

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

namespace {
// The handler is the process's: installed by the first deferral, removed by the last. It notes
// the request and keeps the process running; whether a holder reported it decides how the
// last one to let go ends the process.
std::mutex gDeferralLock;
int gDeferralHolders = 0;
volatile LONG gDeferredControl = 0;
bool gExitInstead = false;

BOOL WINAPI NoteConsoleControl(DWORD) {
    ::InterlockedExchange(&gDeferredControl, 1);
    return TRUE;
}

// Called with the lock held by the holder that goes.
void LetGo() {
    if (--gDeferralHolders > 0) return;
    ::SetConsoleCtrlHandler(NoteConsoleControl, FALSE);
    const bool requested = ::InterlockedExchange(&gDeferredControl, 0) != 0;
    // A request that nobody reported is dropped, as before the deferral was taken it would
    // have ended the process: the step it waited for is complete.
    if (requested && gExitInstead) ::ExitProcess(1);
}
}  // namespace

struct TQoInterruptDeferral::TState {
    bool Released = false;
};

TQoInterruptDeferral::TQoInterruptDeferral() : FState(std::make_unique<TState>()) {
    std::lock_guard lock(gDeferralLock);
    if (gDeferralHolders++ == 0) {
        gDeferredControl = 0;
        gExitInstead = false;
        ::SetConsoleCtrlHandler(NoteConsoleControl, TRUE);
    }
}

void TQoInterruptDeferral::Release(const std::function<void()>& report) {
    if (FState->Released) return;
    FState->Released = true;
    std::lock_guard lock(gDeferralLock);
    if (gDeferredControl != 0 && report) {
        report();
        gExitInstead = true;
    }
    LetGo();
}

TQoInterruptDeferral::~TQoInterruptDeferral() {
    if (FState->Released) return;
    std::lock_guard lock(gDeferralLock);
    LetGo();
}

// True only when standard input and output are both a real console; redirecting either one makes
// GetConsoleMode fail.
bool MessageBoxesAnswerable() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Raw ticks of a frequency not given here: fit for comparing two readings, not for use as
// milliseconds.
uint64_t PerformanceCounter() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
}

uint64_t ProcessId() { return ::GetCurrentProcessId(); }

// On false the buffer may be partly filled and must not be used. A count of 0 succeeds without a
// call. The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
bool OsRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ULONG n = static_cast<ULONG>(std::min<size_t>(count, 1u << 30));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        p += n;
        count -= n;
    }
    return true;
}

}  // namespace tessary::platform
