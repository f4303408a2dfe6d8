// The Windows side of the platform layer: the process's own command line, CreateFileW streams
// that deny other writers, console output, the message box, the clock and BCryptGenRandom.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/unix_seconds.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* s, size_t length) {
    if (length == 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string ToU16(const wchar_t* s, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(s), length);
}

// The system's text for an error code, without the trailing line break.
std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? Narrow(buffer, n) : "System error " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A FILETIME (100 ns units since 1601-01-01) as a TDateTime.
double FileTimeToDateTime(const FILETIME& ft) {
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return UnixSecondsToDateTime((static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7);
}

class WindowsFileStream : public TQoStream {
  public:
    explicit WindowsFileStream(HANDLE handle) : FHandle(handle) {}
    ~WindowsFileStream() override { ::CloseHandle(FHandle); }

    int64_t Read(void* buffer, int64_t count) override {
        int64_t total = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (total < count) {
            DWORD want = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
            DWORD got = 0;
            if (!::ReadFile(FHandle, p + total, want, &got, nullptr) || got == 0) break;
            total += got;
        }
        return total;
    }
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
    void SetSize(int64_t newSize) override {
        int64_t position = Position();
        if (Seek(newSize, soBeginning) != newSize || !::SetEndOfFile(FHandle))
            throw EPlatformError("Cannot change the file size: " + SystemMessage(::GetLastError()));
        Seek(std::min(position, newSize), soBeginning);
    }

  private:
    HANDLE FHandle;
};

}  // namespace

void InitCommandLine(int, char**) {}

SecureU16String CommandLineText() {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) return {};
    return SecureU16String(reinterpret_cast<const char16_t*>(line), wcslen(line));
}

std::u16string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return ToU16(buffer.data(), n);
        if (buffer.size() >= 32768) return ToU16(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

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
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = ::GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    return ok;
}

std::unique_ptr<TQoStream> OpenFileStream(const std::string& path, TKvFileMode mode) {
    DWORD access = mode == fmOpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = mode == fmCreate ? CREATE_ALWAYS : OPEN_EXISTING;
    // Other readers may share the file; other writers are kept out while it is open.
    HANDLE h = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        throw EPlatformError(
            std::string(mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + path +
            "\". " + SystemMessage(err));
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw EPlatformError("Cannot open file \"" + path + "\". Not a regular file");
    }
    return std::make_unique<WindowsFileStream>(h);
}

void WriteConsoleLine(const std::string& text) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::string line = text + "\r\n";
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
        std::wstring wide = Widen(line);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes.
    size_t done = 0;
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
DWORD gConsoleModeBeforeSecret = 0;

BOOL WINAPI RestoreConsoleMode(DWORD) {
    if (gSecretConsole != nullptr) ::SetConsoleMode(gSecretConsole, gConsoleModeBeforeSecret);
    return FALSE;  // the default handling goes on and ends the process
}

}  // namespace

struct TQoSecretInput::TState {
    HANDLE Input = INVALID_HANDLE_VALUE;
    bool Console = false;
    bool Restore = false;
    SecureString Pending;  // typed text converted to UTF-8, not yet handed out
    size_t Offset = 0;
};

TQoSecretInput::TQoSecretInput() : FState(std::make_unique<TState>()) {
    FState->Input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (FState->Input == nullptr || FState->Input == INVALID_HANDLE_VALUE ||
        !::GetConsoleMode(FState->Input, &mode))
        return;
    FState->Console = true;
    gSecretConsole = FState->Input;
    gConsoleModeBeforeSecret = mode;
    ::SetConsoleCtrlHandler(RestoreConsoleMode, TRUE);
    FState->Restore =
        ::SetConsoleMode(FState->Input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                            ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) != 0;
}

TQoSecretInput::~TQoSecretInput() {
    if (!FState->Console) return;
    if (FState->Restore) ::SetConsoleMode(FState->Input, gConsoleModeBeforeSecret);
    ::SetConsoleCtrlHandler(RestoreConsoleMode, FALSE);
    gSecretConsole = nullptr;
}

size_t TQoSecretInput::Read(uint8_t* buffer, size_t count) {
    TState& state = *FState;
    if (!state.Console) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
        return ::ReadFile(state.Input, buffer, want, &got, nullptr) ? got : 0;
    }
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
    const size_t n = std::min(count, state.Pending.size() - state.Offset);
    std::copy_n(state.Pending.data() + state.Offset, n, buffer);
    state.Offset += n;
    return n;
}

std::optional<SecureString> EnvironmentVariable(const std::string& name) {
    const std::wstring wide = Widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return SecureString();
    }
    SecureU16String value(size, u'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(wide.c_str(), reinterpret_cast<wchar_t*>(value.data()), size);
    value.resize(length < size ? length : 0);
    return SecureUtf16ToUtf8(value);
}

void ShowMessageBox(const std::string& text) {
    std::vector<wchar_t> exe(MAX_PATH + 1, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), MAX_PATH);
    std::wstring caption(exe.data(), n);
    size_t slash = caption.find_last_of(L"\\/");
    if (slash != std::wstring::npos) caption.erase(0, slash + 1);
    size_t dot = caption.rfind(L'.');
    if (dot != std::wstring::npos) caption.erase(dot);
    ::MessageBoxW(nullptr, Widen(text).c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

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

uint64_t TickCountMs() { return ::GetTickCount64(); }

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

namespace {
BOOL WINAPI IgnoreConsoleControl(DWORD) { return TRUE; }
}  // namespace

struct TQoInterruptDeferral::TState {};

TQoInterruptDeferral::TQoInterruptDeferral() : FState(std::make_unique<TState>()) {
    ::SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE);
}

TQoInterruptDeferral::~TQoInterruptDeferral() {
    ::SetConsoleCtrlHandler(IgnoreConsoleControl, FALSE);
}

bool MessageBoxesAnswerable() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

uint64_t PerformanceCounter() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
}

uint64_t ProcessId() { return ::GetCurrentProcessId(); }
uint64_t ThreadId() { return ::GetCurrentThreadId(); }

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
