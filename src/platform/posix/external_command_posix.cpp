#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/external_command.h"

extern char** environ;

namespace tessary::platform {

namespace {

// Both ends closed when the process ends or is given to a program: pipes are made close-on-exec,
// so a program started by another thread at the same moment does not keep them open.
struct TPipe {
    int Read = -1, Write = -1;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        Read = fds[0];
        Write = fds[1];
        return true;
    }
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~TPipe() {
        Close(Read);
        Close(Write);
    }
};

// This process's environment with the request's variables put in place of any of that name.
std::vector<std::string> Environment(const TKvCommandRequest& request) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : request.Environment)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : request.Environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes without raising SIGPIPE when the program has closed its input: the signal is blocked
// on this thread and a pending one taken back.
ssize_t WriteQuietly(int fd, const uint8_t* data, size_t size) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

// Kills the program's process group (it leads one of its own) and collects its status.
void KillAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program in a process group of its own, reading input's read end and writing into
// output's write end, with SIGPIPE at its default; the pid, or the error of posix_spawnp.
struct TSpawned {
    pid_t Pid = -1;
    int Error = 0;
};

TSpawned Spawn(const TKvCommandRequest& request, const TPipe& input, const TPipe& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.Read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.Write, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = request.Words;
    std::vector<std::string> environment = Environment(request);
    std::vector<char*> argv = Pointers(words), envp = Pointers(environment);
    TSpawned spawned;
    spawned.Error =
        posix_spawnp(&spawned.Pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

using TDeadline = std::chrono::steady_clock::time_point;

// Feeds the input and keeps the output until the program closes its output. A program that
// runs out of time or writes too much is killed: that status, else none.
std::optional<TKvCommandStatus> Converse(const TKvCommandRequest& request, TPipe& input,
                                         TPipe& output, pid_t pid, TDeadline deadline,
                                         ByteArray& kept) {
    size_t sent = 0;
    if (request.Input.empty()) TPipe::Close(input.Write);
    uint8_t buffer[4096];
    while (output.Read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            KillAndReap(pid);
            return csTimedOut;
        }
        pollfd fds[2] = {{output.Read, POLLIN, 0}, {input.Write, POLLOUT, 0}};
        const int ready = ::poll(fds, input.Write >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (input.Write >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                WriteQuietly(input.Write, request.Input.data() + sent, request.Input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN) || sent == request.Input.size())
                TPipe::Close(input.Write);
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = ::read(output.Read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                TPipe::Close(output.Read);
                break;
            }
            if (kept.size() + static_cast<size_t>(n) > request.OutputLimit) {
                KillAndReap(pid);
                return csTooMuchOutput;
            }
            kept.insert(kept.end(), buffer, buffer + n);
        }
    }
    return std::nullopt;
}

// Waits, until the deadline, for the program to end, and fills in how it ended.
void AwaitExit(pid_t pid, TDeadline deadline, TKvCommandResult& result) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            result.Problem = std::string("cannot wait for the program: ") + std::strerror(errno);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            KillAndReap(pid);
            result.Status = csTimedOut;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.Status = csExited;
        result.ExitCode = WEXITSTATUS(status);
    } else {
        result.Status = csKilled;
        result.ExitCode = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
}

}  // namespace

TKvCommandResult RunCommand(const TKvCommandRequest& request) {
    TKvCommandResult result;
    if (request.Words.empty()) {
        result.Problem = "no program named";
        return result;
    }
    TPipe input, output;
    if (!input.Open() || !output.Open()) {
        result.Problem = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    const TSpawned spawned = Spawn(request, input, output);
    if (spawned.Error != 0) {
        result.Problem = std::strerror(spawned.Error);
        return result;
    }
    TPipe::Close(input.Read);
    TPipe::Close(output.Write);
    ::fcntl(input.Write, F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + request.TimeLimit;
    if (const auto ended = Converse(request, input, output, spawned.Pid, deadline, result.Output)) {
        result.Status = *ended;
        return result;
    }
    TPipe::Close(input.Write);
    // The output is closed; the program itself gets what is left of the time to end.
    AwaitExit(spawned.Pid, deadline, result);
    return result;
}

}  // namespace tessary::platform
