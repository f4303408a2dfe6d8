// Running the signer command: words reach the program as they are, input and environment
// arrive, the exit code and output come back, and a program past its time or its output
// limit is ended together with what it started.
#include "platform/external_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/test_support.h"

namespace tessary {
namespace {

using platform::RunCommand;
using platform::TKvCommandRequest;

std::string Text(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

TKvCommandRequest Request(std::vector<std::string> words, const std::string& input = "") {
    TKvCommandRequest request;
    request.Words = std::move(words);
    request.Input.assign(input.begin(), input.end());
    return request;
}

TEST(ExternalCommand, WordsInputAndEnvironmentReachTheProgram) {
    TKvCommandRequest request =
        Request({"sh", "-c", R"(printf '[%s]' "$@"; printf '{%s}' "$SIGNER_PART"; cat; exit 3)",
                 "sh", "two words", "$HOME", "; id", ""},
                "ab\ncd\n");
    request.Environment = {{"SIGNER_PART", "it's $set"}};
    const platform::TKvCommandResult result = RunCommand(request);
    EXPECT_EQ(result.Status, platform::csExited);
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(Text(result.Output), "[two words][$HOME][; id][]{it's $set}ab\ncd\n");
}

TEST(ExternalCommand, InputLargerThanAPipeAndOutputAtTheLimit) {
    const std::string input(1 << 20, 'x');
    TKvCommandRequest request = Request({"sh", "-c", "wc -c; head -c 4000 /dev/zero"}, input);
    request.OutputLimit = 4008;
    const platform::TKvCommandResult result = RunCommand(request);
    EXPECT_EQ(result.Status, platform::csExited);
    EXPECT_EQ(result.Output.size(), 4008u);
    EXPECT_EQ(Text(result.Output).substr(0, 8), "1048576\n");

    request = Request({"sh", "-c", "head -c 5000 /dev/zero"});
    request.OutputLimit = 4096;
    EXPECT_EQ(RunCommand(request).Status, platform::csTooMuchOutput);
}

TEST(ExternalCommand, AProgramPastItsTimeIsEndedWithWhatItStarted) {
    test::TempDir dir;
    const std::string pidFile = dir / "child.pid";
    // The program starts a child that keeps the output open, then waits itself.
    TKvCommandRequest request = Request({"sh", "-c", "sleep 600 & echo $! >\"$0\"; wait", pidFile});
    request.TimeLimit = std::chrono::milliseconds(300);
    const platform::TKvCommandResult result = RunCommand(request);
    EXPECT_EQ(result.Status, platform::csTimedOut);
    const int child = std::stoi(Text(test::ReadFile(pidFile)));
    // Killed with the group, it is gone or a zombie that nobody has reaped yet.
    const auto running = [child] {
        const ByteArray stat = [&] {
            try {
                return test::ReadFile("/proc/" + std::to_string(child) + "/stat");
            } catch (...) {
                return ByteArray();
            }
        }();
        const std::string text = Text(stat);
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    for (int i = 0; i < 1000 && running(); ++i) ::usleep(10000);
    EXPECT_FALSE(running()) << "the program's child outlived the time limit";
}

TEST(ExternalCommand, ProgramsThatDoNotRunOrDieSayHow) {
    platform::TKvCommandResult missing = RunCommand(Request({"/nonexistent/signer"}));
    EXPECT_EQ(missing.Status, platform::csNotStarted);
    EXPECT_NE(missing.Problem, "");
    EXPECT_EQ(RunCommand(Request({})).Status, platform::csNotStarted);

    const platform::TKvCommandResult killed = RunCommand(Request({"sh", "-c", "kill -9 $$"}));
    EXPECT_EQ(killed.Status, platform::csKilled);
    EXPECT_EQ(killed.ExitCode, 9);
    // A program that never reads its input neither blocks the run nor ends the tool.
    const platform::TKvCommandResult deaf =
        RunCommand(Request({"true"}, std::string(1 << 20, 'x')));
    EXPECT_EQ(deaf.Status, platform::csExited);
    EXPECT_EQ(deaf.ExitCode, 0);
}

}  // namespace
}  // namespace tessary
