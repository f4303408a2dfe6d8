#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/unix_seconds.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

// Kept in wiping storage: one of them may be the password.
std::vector<SecureString>& Arguments() {
    static std::vector<SecureString> args;
    return args;
}

// Quotes one argument so that the Windows-style tokenizer reads it back unchanged.
SecureU16String QuoteArgument(const SecureU16String& arg) {
    bool needsQuotes = arg.empty();
    for (char16_t c : arg)
        if (c <= 32 || c == u'"') needsQuotes = true;
    if (!needsQuotes) return arg;
    SecureU16String out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TKvFileState StateOf(const struct stat& st) {
    TKvFileState state;
    state.Device = static_cast<uint64_t>(st.st_dev);
    state.FileId = static_cast<uint64_t>(st.st_ino);
    state.Size = st.st_size;
    state.ModifiedNs = Nanoseconds(st.st_mtim);
    state.ChangedNs = Nanoseconds(st.st_ctim);
    state.Owner = st.st_uid;
    state.Regular = S_ISREG(st.st_mode);
    return state;
}

std::string SystemError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// fsync, tried again when a signal cut it short.
int SyncDescriptor(int fd) {
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r;
}

class PosixFileStream : public TQoFileStream {
  public:
    explicit PosixFileStream(int fd) : FFd(fd) {}
    ~PosixFileStream() override { ::close(FFd); }

    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        int64_t total = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (total < count) {
            ssize_t n = ::read(FFd, p + total, static_cast<size_t>(count - total));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        int64_t total = 0;
        auto* p = static_cast<const uint8_t*>(buffer);
        while (total < count) {
            ssize_t n = ::write(FFd, p + total, static_cast<size_t>(count - total));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw EPlatformError(std::string("Stream write error: ") + std::strerror(errno));
            total += n;
        }
        return total;
    }
    int64_t Seek(int64_t offset, TKvSeekOrigin origin) override {
        int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
        off_t r = ::lseek(FFd, static_cast<off_t>(offset), whence);
        if (r < 0) return ::lseek(FFd, 0, SEEK_CUR);
        return r;
    }
    int64_t Size() override {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) return 0;
        return st.st_size;
    }
    void SetSize(int64_t newSize) override {
        if (::ftruncate(FFd, static_cast<off_t>(newSize)) != 0)
            throw EPlatformError(std::string("Cannot change the file size: ") +
                                 std::strerror(errno));
        if (Position() > newSize) Seek(newSize, soBeginning);
    }
    void Flush() override {
        if (SyncDescriptor(FFd) != 0)
            throw EPlatformError(SystemError("Cannot write the file to the disk", errno));
    }
    TKvFileState State() override {
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            throw EPlatformError(SystemError("Cannot examine the open file", errno));
        return StateOf(st);
    }

  private:
    int FFd;
};

}  // namespace

void InitCommandLine(int argc, char** argv) {
    auto& args = Arguments();
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

SecureU16String CommandLineText() {
    SecureU16String line;
    const auto& args = Arguments();
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += u' ';
        line += QuoteArgument(SecureUtf8ToUtf16KeepingBytes(args[i]));
    }
    return line;
}

std::u16string ExecutablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return Arguments().empty() ? std::u16string() : Utf8ToUtf16(Arguments()[0]);
    return Utf8ToUtf16(std::string(buf, static_cast<size_t>(n)));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Takes a regular file opened without blocking, puts it back to blocking reads and denies
// other writers while it is open: a shared lock for readers, an exclusive one for writers.
// Locks of the open file itself (rather than of the process) make a second open in this
// process meet the lock too, and survive the closing of other descriptors.
std::unique_ptr<TQoFileStream> TakeLocked(int fd, const std::string& path, bool write,
                                          const char* failure) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw EPlatformError(std::string(failure) + " \"" + path + "\". Not a regular file");
    }
#ifdef F_OFD_SETLK
    const int lockCommand = F_OFD_SETLK;
#else
    const int lockCommand = F_SETLK;
#endif
    struct flock lock {};
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, lockCommand, &lock) != 0) {
        int err = errno;
        ::close(fd);
        throw EPlatformError(std::string(failure) + " \"" + path + "\". " + std::strerror(err));
    }
    return std::make_unique<PosixFileStream>(fd);
}

}  // namespace

std::unique_ptr<TQoFileStream> OpenFileStream(const std::string& path, TKvFileMode mode) {
    int flags = mode == fmOpenRead ? O_RDONLY : mode == fmOpenReadWrite ? O_RDWR : O_RDWR | O_CREAT;
    // Opened without blocking so that a FIFO or a device cannot hold the open forever; only
    // regular files are taken.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) throw EPlatformError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    auto stream = TakeLocked(fd, path, mode != fmOpenRead, "Cannot open file");
    if (mode == fmCreate) stream->SetSize(0);
    return stream;
}

ByteArray ReadFileStart(const std::string& path, size_t count) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    ByteArray bytes(count);
    size_t got = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < count) {
            const ssize_t n = ::read(fd, bytes.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

std::unique_ptr<TQoFileStream> CreateNewFile(const std::string& path) {
    int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throw EPlatformError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    return TakeLocked(fd, path, true, "Cannot create file");
}

std::optional<TKvFileState> PathState(const std::string& path, bool followLinks) {
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return std::nullopt;
    return StateOf(st);
}

uint64_t EffectiveUser() { return ::geteuid(); }

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw EPlatformError(SystemError("Cannot remove \"" + path + "\"", errno));
}

std::string JournalDirectory() {
    static const char kDirectory[] = "/var/tmp";
    struct stat st {};
    if (::lstat(kDirectory, &st) != 0)
        throw EPlatformError(SystemError("Cannot use the journal folder \"/var/tmp\"", errno));
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (othersMayWrite && !(st.st_mode & S_ISVTX)))
        throw EPlatformError(
            "Cannot use the journal folder \"/var/tmp\": it must be a folder of root (or of "
            "this user) where only the owner of a name may remove it");
    return std::string(kDirectory) + "/";
}

void FlushDirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw EPlatformError(SystemError("Cannot open the folder \"" + directory + "\"", errno));
    const int result = SyncDescriptor(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a directory at all (EINVAL); their names are as safe as
    // they get. A failure of the disk is reported.
    if (result != 0 && err != EINVAL && err != EROFS)
        throw EPlatformError(
            SystemError("Cannot write the folder \"" + directory + "\" to the disk", err));
}

void DisableCoreDumps() {
    // No core file, and a limit that cannot be raised again; on Linux not even a dump through
    // a pipe handler: a process that is not dumpable is never dumped (nor attached to by
    // other users).
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void WriteConsoleLine(const std::string& text) {
    static std::mutex lineLock;
    std::lock_guard lock(lineLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<std::vector<std::string>> ExpandFilePattern(const std::string&) {
    return std::nullopt;
}

namespace {

// The terminal settings to put back should a signal end the process while echo is off. A signal
// handler can reach nothing else, hence the static storage; only one secret is read at a time.
struct termios gTerminalBeforeSecret {};
volatile std::sig_atomic_t gTerminalNeedsRestore = 0;
constexpr int kSecretSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreTerminalAndResignal(int signal) {
    if (gTerminalNeedsRestore) ::tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalBeforeSecret);
    gTerminalNeedsRestore = 0;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

struct TQoSecretInput::TState {
    bool Restore = false;
    struct sigaction Previous[std::size(kSecretSignals)]{};
};

TQoSecretInput::TQoSecretInput() : FState(std::make_unique<TState>()) {
    struct termios settings {};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &settings) != 0) return;
    gTerminalBeforeSecret = settings;
    gTerminalNeedsRestore = 1;
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndResignal;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kSecretSignals); ++i) {
        ::sigaction(kSecretSignals[i], &restore, &FState->Previous[i]);
        // A signal the process was started to ignore stays ignored.
        if (FState->Previous[i].sa_handler == SIG_IGN)
            ::sigaction(kSecretSignals[i], &FState->Previous[i], nullptr);
    }
    // Lines are still edited by the terminal (erase, kill); only the echo goes.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    FState->Restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0;
}

TQoSecretInput::~TQoSecretInput() {
    if (!gTerminalNeedsRestore) return;
    if (FState->Restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalBeforeSecret);
    gTerminalNeedsRestore = 0;
    for (size_t i = 0; i < std::size(kSecretSignals); ++i)
        ::sigaction(kSecretSignals[i], &FState->Previous[i], nullptr);
}

size_t TQoSecretInput::Read(uint8_t* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, count);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

std::optional<SecureString> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return SecureString(value);
}

void ClearEnvironmentVariable(const std::string& name) {
    char* value = std::getenv(name.c_str());
    ::unsetenv(name.c_str());
    if (value == nullptr) return;
    // The entry "NAME=value" lives in this process's memory (the one it was started with shows
    // in /proc/<pid>/environ); out of the list now, it is overwritten whole. The C library never
    // frees such an entry, so the memory is still there to be written.
    volatile char* entry = value - name.size() - 1;
    const bool whole = std::memcmp(const_cast<const char*>(entry), name.data(), name.size()) == 0 &&
                       entry[name.size()] == '=';
    volatile char* p = whole ? entry : value;
    while (*p != 0) *p++ = 0;
}

void ShowMessageBox(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool MessageBoxesAnswerable() { return false; }

namespace {

// A signal mask is a thread's own, so the deferral is a handler of the process instead: while
// any thread holds a deferral, the signals below are only noted; the last one to let go puts
// the previous handlers back and raises what came in.
constexpr int kDeferredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t gDeferredSignal = 0;

void NoteDeferredSignal(int signal) { gDeferredSignal = signal; }

struct TDeferrals {
    std::mutex Lock;
    int Holders = 0;
    bool ExitInstead = false;  // a holder reported the request: end with exit code 1
    struct sigaction Previous[std::size(kDeferredSignals)]{};
    struct sigaction PreviousFileSize {};
};

TDeferrals& Deferrals() {
    static TDeferrals deferrals;
    return deferrals;
}

// Called with the lock held by the holder that goes.
void LetGo(TDeferrals& d) {
    if (--d.Holders > 0) return;
    ::sigaction(SIGXFSZ, &d.PreviousFileSize, nullptr);
    for (size_t i = 0; i < std::size(kDeferredSignals); ++i)
        ::sigaction(kDeferredSignals[i], &d.Previous[i], nullptr);
    const int signal = gDeferredSignal;
    gDeferredSignal = 0;
    if (signal == 0) return;
    if (d.ExitInstead) {
        std::fflush(stdout);
        std::_Exit(1);
    }
    ::raise(signal);
}

}  // namespace

struct TQoInterruptDeferral::TState {
    bool Released = false;
};

TQoInterruptDeferral::TQoInterruptDeferral() : FState(std::make_unique<TState>()) {
    TDeferrals& d = Deferrals();
    std::lock_guard lock(d.Lock);
    if (d.Holders++ > 0) return;
    gDeferredSignal = 0;
    d.ExitInstead = false;
    struct sigaction note {};
    note.sa_handler = NoteDeferredSignal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kDeferredSignals); ++i)
        ::sigaction(kDeferredSignals[i], &note, &d.Previous[i]);
    // A write beyond the file size limit then fails with an error the caller can undo,
    // instead of ending the process half-way.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &d.PreviousFileSize);
}

void TQoInterruptDeferral::Release(const std::function<void()>& report) {
    if (FState->Released) return;
    FState->Released = true;
    TDeferrals& d = Deferrals();
    // Held while reporting and raising: no other thread starts or ends a step that must not be
    // cut meanwhile.
    std::lock_guard lock(d.Lock);
    if (gDeferredSignal != 0 && report) {
        report();
        d.ExitInstead = true;
    }
    LetGo(d);
}

TQoInterruptDeferral::~TQoInterruptDeferral() {
    if (FState->Released) return;
    TDeferrals& d = Deferrals();
    std::lock_guard lock(d.Lock);
    LetGo(d);
}

void SleepMs(uint32_t milliseconds) {
    struct timespec ts {};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

double NowUtc() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return UnixSecondsToDateTime(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}

double NowLocal() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    time_t t = ts.tv_sec;
    ::localtime_r(&t, &local);
    return UnixSecondsToDateTime(static_cast<double>(ts.tv_sec + local.tm_gmtoff) +
                                 ts.tv_nsec / 1e9);
}

uint64_t TickCountMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t PerformanceCounter() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ProcessId() { return static_cast<uint64_t>(::getpid()); }

bool OsRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::getrandom(p + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tessary::platform
