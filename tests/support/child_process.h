// A program started by a test and watched while it runs: what it was given on standard input,
// what it wrote, whether it still runs; stopped and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tessary::test {

struct ChildOptions {
    // Set in the child's environment on top of the test's own.
    std::map<std::string, std::string> Environment{};
    // Written to the child's standard input, which is then closed; ignored when StdinFd is set.
    std::string Stdin{};
    // A descriptor to hand over as standard input (a terminal, say); -1 for none.
    int StdinFd = -1;
};

class ChildProcess {
  public:
    // argv[0] is the path of the program.
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool Running();
    // Waits until ready() holds or the child ends; false when it ended first (or after a
    // minute, a bound for a run that hangs, not a timing).
    bool WaitUntil(const std::function<bool()>& ready);
    void Signal(int signal);
    // Waits for the end; the raw status as waitpid gives it.
    int Wait();
    // Standard output and error so far.
    std::string Output() const;

  private:
    TempDir FDir;
    pid_t FPid = -1;
    int FStatus = -1;
};

// The NUL-separated command line of a running process, as others see it in /proc.
std::string ProcessCommandLine(pid_t pid);

}  // namespace tessary::test
