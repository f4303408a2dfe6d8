/*
 * Forks a program with both its output streams going to one file in the object's temporary folder,
 * so the child does not wait for a reader and the test can look at the text while it runs. FStatus
 * stays -1 until waitpid has collected the child; Running() and Wait() both fill it in, and
 * Signal() and the destructor go through them. That keeps a process id from being signalled once
 * the system may have given it to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessary::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    // execv takes pointers to writable characters, so args points into words, which must not
    // change from here on.
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    const std::string out = FDir / "output";
    int input[2] = {-1, -1};
    if (options.StdinFd < 0 && ::pipe(input) != 0) throw std::runtime_error("pipe failed");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        const int stdinFd = options.StdinFd >= 0 ? options.StdinFd : input[0];
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit leaves without flushing the stdio buffers or running the exit handlers that the
        // fork copied from the test process.
        if (stdinFd < 0 || outFd < 0 || ::dup2(stdinFd, 0) < 0 || ::dup2(outFd, 1) < 0 ||
            ::dup2(outFd, 2) < 0)
            ::_exit(126);
        // Otherwise the child would itself hold a write end of its input pipe and never read an
        // end of file.
        if (input[1] >= 0) ::close(input[1]);
        // The program starts as from a shell prompt, whatever the test runner ignores.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
        for (const auto& [name, value] : options.Environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (input[0] >= 0) {
        ::close(input[0]);
        // Small enough for the pipe's buffer, so the write never waits for the child.
        const std::string& text = options.Stdin;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(input[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(input[1]);
    }
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Signal(SIGKILL);
        Wait();
    }
}

bool ChildProcess::Running() {
    if (FPid <= 0 || FStatus != -1) return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = status;
        return false;
    }
    return true;
}

bool ChildProcess::WaitUntil(const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (ready()) return true;
        // The child may have met the condition and ended after the look above, so ready() is asked
        // once more.
        if (!Running()) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ChildProcess::Signal(int signal) {
    if (Running()) ::kill(FPid, signal);
}

// A second call returns the stored status without waiting. On Linux an exit code of 3 comes back
// as 3 * 256 = 768, so callers need WIFEXITED and WEXITSTATUS.
int ChildProcess::Wait() {
    if (FStatus == -1 && FPid > 0) {
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FStatus = status;
    }
    return FStatus;
}

std::string ChildProcess::Output() const {
    std::ifstream in(FDir / "output", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ProcessCommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tessary::test
