#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/external_command.h"
#include "platform/windows/system_message.h"

namespace tessary::platform {

namespace {

// A handle closed on every way out.
struct THandle {
    HANDLE Value = nullptr;
    THandle() = default;
    explicit THandle(HANDLE value) : Value(value) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Close(); }
    void Close() {
        if (Value != nullptr && Value != INVALID_HANDLE_VALUE) CloseHandle(Value);
        Value = nullptr;
    }
};

// One word as the C runtime's reading of a command line gives it back: quoted when it holds a
// blank or a quote or is empty, backslashes doubled before a quote and at the end.
std::wstring QuoteWord(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// This process's environment with the request's variables in place of any of that name (names
// compared without case, as the system does), as the block CreateProcessW takes.
std::wstring EnvironmentBlock(const TKvCommandRequest& request) {
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : request.Environment)
        added.emplace_back(Lower(WideText(name)) + L"=", WideText(name + "=" + value));
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
        const std::wstring text = Lower(entry);
        const bool replaced = std::any_of(
            added.begin(), added.end(), [&](const auto& a) { return text.rfind(a.first, 0) == 0; });
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    if (strings) FreeEnvironmentStringsW(strings);
    for (const auto& a : added) block.append(a.second).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Programs the system would hand to its command interpreter, which reads the line again by
// rules of its own.
bool RunsThroughInterpreter(const std::string& program) {
    std::string lower = program;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(".bat") || endsWith(".cmd");
}

// Inheritable pipe ends exist only while this lock is held, so that a program started by
// another thread inherits none of another run's.
std::mutex& CreationLock() {
    static std::mutex lock;
    return lock;
}

std::wstring CommandLineOf(const std::vector<std::string>& words) {
    std::wstring commandLine;
    for (const std::string& word : words) {
        if (!commandLine.empty()) commandLine.push_back(L' ');
        commandLine += QuoteWord(WideText(word));
    }
    return commandLine;
}

// A job that ends every process in it when its handle closes.
void KillOnClose(THandle& job) {
    job.Value = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job.Value)
        SetInformationJobObject(job.Value, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
}

// The program started suspended, and the pipe ends this side keeps.
struct TChild {
    THandle Process, Thread, InputWrite, OutputRead;
};

// Starts the program suspended, its standard input and output on pipes; empty, or why not.
std::string StartSuspended(std::wstring& commandLine, std::wstring& environment, TChild& child) {
    const std::lock_guard lock(CreationLock());
    THandle inputRead, outputWrite;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&inputRead.Value, &child.InputWrite.Value, &inheritable, 65536) ||
        !CreatePipe(&child.OutputRead.Value, &outputWrite.Value, &inheritable, 65536))
        return "cannot make a pipe: " + SystemMessage(GetLastError());
    SetHandleInformation(child.InputWrite.Value, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child.OutputRead.Value, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.Value;
    startup.hStdOutput = outputWrite.Value;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr,
                        &startup, &info))
        return SystemMessage(GetLastError());
    child.Process.Value = info.hProcess;
    child.Thread.Value = info.hThread;
    return {};
}

// Writes the whole input, then closes the pipe: the program reads the end of its input.
void FeedInput(THandle& input, const ByteArray& bytes) {
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(input.Value, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    input.Close();
}

DWORD WaitLimit(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(
        std::min<long long>(limit.count(), static_cast<long long>(INFINITE) - 1));
}

}  // namespace

TKvCommandResult RunCommand(const TKvCommandRequest& request) {
    TKvCommandResult result;
    if (request.Words.empty()) {
        result.Problem = "no program named";
        return result;
    }
    if (RunsThroughInterpreter(request.Words[0])) {
        result.Problem = "\"" + request.Words[0] +
                         "\" would run through the command interpreter; name a program";
        return result;
    }
    std::wstring commandLine = CommandLineOf(request.Words);
    std::wstring environment = EnvironmentBlock(request);
    THandle job;
    KillOnClose(job);
    TChild child;
    result.Problem = StartSuspended(commandLine, environment, child);
    if (!result.Problem.empty()) return result;
    if (job.Value) AssignProcessToJobObject(job.Value, child.Process.Value);
    ResumeThread(child.Thread.Value);
    child.Thread.Close();

    const auto killAll = [&] {
        if (job.Value) TerminateJobObject(job.Value, 1);
        TerminateProcess(child.Process.Value, 1);
    };
    // The output is read on a thread of its own while this one keeps the time.
    bool tooMuch = false;
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(child.OutputRead.Value, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            if (result.Output.size() + n > request.OutputLimit) {
                tooMuch = true;
                killAll();
                break;
            }
            result.Output.insert(result.Output.end(), buffer, buffer + n);
        }
    });
    FeedInput(child.InputWrite, request.Input);
    const bool timedOut =
        WaitForSingleObject(child.Process.Value, WaitLimit(request.TimeLimit)) == WAIT_TIMEOUT;
    // Whatever it started ends with it, so that the output closes and the reader returns.
    killAll();
    reader.join();
    if (timedOut || tooMuch) {
        result.Status = timedOut ? csTimedOut : csTooMuchOutput;
        result.Output.clear();
        return result;
    }
    DWORD code = 1;
    GetExitCodeProcess(child.Process.Value, &code);
    result.Status = csExited;
    result.ExitCode = static_cast<int>(code);
    return result;
}

}  // namespace tessary::platform
