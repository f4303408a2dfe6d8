// Exercises the Windows side of the platform layer and the PE layer over it, for the test
// suite to run under Wine:
//   TessaryPlatformCheck.exe WORKDIR PEFILE
// (run with --child it is the program the command runner starts: it prints its arguments,
// TESSARY_CHECK_CHILD and its input; with --sleep it waits a minute).
// Prints "name: ok" or "name: FAIL ..." per check and exits 0 when all passed. PEFILE is
// copied to WORKDIR\signed.bin, gets a certificate table, and WORKDIR\removed.bin is a copy
// with the table removed again, for the caller to check with its own tools.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../support/scripted_http_server.h"
#include "authenticode/journaled_update.h"
#include "authenticode/pe_image.h"
#include "authenticode/signing_journal.h"
#include "cli/command_line.h"
#include "net/http_client.h"
#include "platform/external_command.h"
#include "platform/platform.h"
#include "util/text.h"

using namespace tessary;

namespace {

// Drives the platform streams, file states, journaled PE updates and HTTP client in sequence, and
// reports each result through Check, which raises this count when a check fails; main turns the
// count into the exit status. Throws turns a platform error into a result, while other standard
// exceptions reach the handler in main, which records a failed check and ends the run early. Order
// matters where files are shared: the copy that loses its certificate table is taken from the one
// that has just gained it.
int failures = 0;

void Check(const std::string& name, bool ok, const std::string& detail = "") {
    platform::WriteConsoleLine(name + ": " + (ok ? "ok" : "FAIL " + detail));
    if (!ok) ++failures;
}

// Only EPlatformError counts as the expected refusal; any other exception passes through to the
// caller. A stream that f opens and discards is closed again before f returns, so a successful
// probe leaves no handle behind to disturb later sharing checks.
template <class F>
bool Throws(F&& f) {
    try {
        f();
    } catch (const platform::EPlatformError&) {
        return true;
    }
    return false;
}

ByteArray ReadAll(const std::string& path) {
    auto s = platform::OpenFileStream(path, platform::fmOpenRead);
    return s->ReadBytes(s->Size());
}

// The stream is a temporary that dies at the end of the statement, so the file is closed before
// the caller opens it again.
void WriteAll(const std::string& path, ByteView bytes) {
    platform::OpenFileStream(path, platform::fmCreate)->WriteBytes(bytes);
}

// Signs a copy of the PE file with a table of 1000 bytes; an observer may stop the write.
int AppendTable(const std::string& path, const TKvUpdateObserver& observe = {}) {
    TQoPEImage image;
    const int rc = image.OpenFile(path, false, ppSign);
    if (rc != 0) return rc;
    // The sum covers the file in order but leaves out the 4-byte checksum field and the 8-byte
    // certificate directory entry, which is why the regions resume at field + 4 and entry + 8. The
    // padding follows the last file byte.
    auto feed = [&](ByteView piece) { ChecksumUpdate(image.Checksum(), piece); };
    const int64_t field = image.ChecksumFieldOffset(), entry = image.CertDirectoryOffset();
    image.ReadRegion(0, field, feed);
    image.ReadRegion(field + 4, entry, feed);
    image.ReadRegion(entry + 8, image.FileSize(), feed);
    feed(image.Padding());
    // Must be set before the append, since that call does the writing the observer watches.
    image.SetUpdateObserver(observe);
    image.AppendCertificateTable(ByteArray(1000, 0x42));
    return 0;
}

// What the file-writing path needs of the platform: states of handles and paths, exclusive
// creation, flushes and removal; and a final write stopped half way (as by a crash: nothing
// undone, the journal left) that the next open completes.
void CheckDurableWrites(const std::string& dir, const std::string& pe) {
    const std::string path = dir + "\\state.bin";
    WriteAll(path, ByteArray{1, 2, 3});
    {
        auto file = platform::OpenFileStream(path, platform::fmOpenReadWrite);
        const platform::TKvFileState opened = file->State();
        const auto atPath = platform::PathState(path);
        Check("file state", atPath && *atPath == opened && opened.Regular && opened.Size == 3 &&
                                opened.FileId != 0);
        file->SetPosition(3);
        file->WriteBytes(ByteArray{4});
        file->Flush();
        const platform::TKvFileState written = file->State();
        Check("state after a write", written.SameFile(opened) && written.Size == 4);
    }
    Check("create new refuses an existing name", Throws([&] { platform::CreateNewFile(path); }));
    const std::string created = dir + "\\created.bin";
    {
        auto file = platform::CreateNewFile(created);
        file->WriteBytes(ByteArray{9});
        file->Flush();
    }
    bool flushed = true;
    try {
        platform::FlushDirectoryOf(created);
    } catch (const platform::EPlatformError&) {
        flushed = false;
    }
    Check("folder flush", flushed);
    Check("remove a name", platform::RemoveFile(created) && !platform::RemoveFile(created) &&
                               !platform::PathState(created));

    const std::string whole = dir + "\\whole.bin", cut = dir + "\\cut.bin";
    WriteAll(whole, ReadAll(pe));
    WriteAll(cut, ReadAll(pe));
    Check("journaled write",
          AppendTable(whole) == 0 && !platform::PathState(SigningJournalPathOf(whole)));
    int steps = 0;
    try {
        // Stopped before the header words, as a crash would stop it.
        AppendTable(cut, [&](const TKvUpdateStep& step) {
            if (step.Kind == usWrite && step.Target == utFile && step.Offset < 4096) throw steps;
            ++steps;
        });
    } catch (int) {
    }
    Check("write stopped with its journal", steps > 3 &&
                                                platform::PathState(SigningJournalPathOf(cut)) &&
                                                ReadAll(cut) != ReadAll(whole));
    TQoPEImage reopened;
    const int rc = reopened.OpenFile(cut, false, ppInspect);
    reopened.Close();
    Check("next open completes it",
          rc == 0 && ReadAll(cut) == ReadAll(whole) &&
              !platform::PathState(SigningJournalPathOf(cut)),
          std::to_string(rc));
}

// The HTTP client over Winsock against a loopback server on a thread of this process.
void CheckHttp() {
    // The chunks of 3 and 2 bytes must come out joined as the five bytes "abcde", without their
    // size lines. The odd capitals in the header name show that the lookup below ignores case.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nCONTENT-type: application/timestamp-reply\r\n"
        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    // One entry per exchange: the first post gets the reply, the second has no text to receive and
    // must time out.
    test::ScriptedHttpServer server({{reply}, {"", true}});
    net::TQoHTTPSClient client;
    client.SetRequestContentType("application/timestamp-query");
    TQoMemoryStream out;
    client.SetOutputStream(&out);
    const int code =
        client.Post(server.Url("/?td=sha256"), ByteArray{0x30, 0x03, 0x02, 0x01, 0x01});
    // Without a recorded request this stays empty, so the check fails instead of indexing an empty
    // list.
    const std::string request = server.Requests().empty() ? "" : server.Requests()[0];
    Check("http post",
          code == 200 && out.Bytes() == ByteArray{'a', 'b', 'c', 'd', 'e'} &&
              client.ResponseHeader("Content-Type") == "application/timestamp-reply" &&
              request.find("Content-Type: application/timestamp-query\r\n") != std::string::npos &&
              request.find("Content-Length: 5\r\n") != std::string::npos,
          std::to_string(code));

    std::string error;
    client.SetExchangeTimeoutMs(500);
    try {
        client.Post(server.Url(), ByteArray{1});
    } catch (const net::EQoHTTPError& e) {
        error = e.what();
    }
    Check("http timeout", error == "receiving failed: timed out", error);

    // Port 0 lets the system pick a free port. Leaving the block closes the listener, so nothing
    // accepts connections there when the client tries it.
    uint16_t closedPort = 0;
    {
        auto listener = platform::TQoTCPListener::Listen("127.0.0.1", 0);
        closedPort = listener->Port();
    }
    // Cleared so that the timeout message cannot linger if the next post does not throw.
    error.clear();
    // Windows can take longer than half a second to report a refused local connection, so the
    // short limit could turn the refusal into a timeout.
    client.SetExchangeTimeoutMs(20000);
    try {
        client.Post("http://127.0.0.1:" + std::to_string(closedPort) + "/", ByteArray{1});
    } catch (const net::EQoHTTPError& e) {
        error = e.what();
    }
    Check("http refused", error == "cannot connect to 127.0.0.1: connection refused", error);
}

}  // namespace

// The program the runner starts, in the modes named above.
int RunAsChild(const SecureU16String& line) {
    const std::string mode = ArgumentTextUtf8(line, 1);
    if (mode == "--sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::string out;
    for (int i = 2; i <= ArgumentCount(line); ++i) out += "[" + ArgumentTextUtf8(line, i) + "]";
    const char* value = std::getenv("TESSARY_CHECK_CHILD");
    out += "{" + std::string(value ? value : "") + "}";
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) out.append(buffer, n);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 5;
}

void CheckCommandRunner() {
    const std::string self = Utf16ToUtf8(platform::ExecutablePath());
    platform::TKvCommandRequest request;
    request.Words = {self, "--child", "two words", "a\"b", "end\\", "", "$x;|"};
    request.Environment = {{"TESSARY_CHECK_CHILD", "set"}};
    request.Input = {'a', 'b', 'c'};
    platform::TKvCommandResult result = platform::RunCommand(request);
    const std::string out(result.Output.begin(), result.Output.end());
    Check("command runner",
          result.Status == platform::csExited && result.ExitCode == 5 &&
              out == "[two words][a\"b][end\\][][$x;|]{set}abc",
          std::to_string(result.Status) + " " + std::to_string(result.ExitCode) + " " + out);
    request = {};
    request.Words = {self, "--sleep"};
    request.TimeLimit = std::chrono::milliseconds(500);
    result = platform::RunCommand(request);
    Check("command runner time limit", result.Status == platform::csTimedOut,
          std::to_string(result.Status));
    request.Words = {"C:\\signers\\sign.BAT"};
    result = platform::RunCommand(request);
    Check("command runner refuses batch files",
          result.Status == platform::csNotStarted &&
              result.Problem.find("command interpreter") != std::string::npos,
          result.Problem);
}

int main(int argc, char** argv) {
    platform::InitCommandLine(argc, argv);
    const SecureU16String line = platform::CommandLineText();
    if (ArgumentCount(line) >= 1 && ArgumentTextUtf8(line, 1).rfind("--", 0) == 0)
        return RunAsChild(line);
    if (ArgumentCount(line) != 2) {
        platform::WriteConsoleLine("usage: TessaryPlatformCheck WORKDIR PEFILE");
        return 2;
    }
    const std::string dir = ArgumentTextUtf8(line, 1), pe = ArgumentTextUtf8(line, 2);
    const std::string file = dir + "\\stream.bin";
    try {
        {
            auto s = platform::OpenFileStream(file, platform::fmCreate);
            s->WriteBytes(ByteArray{1, 2, 3, 4, 5, 6, 7, 8});
            s->SetSize(5);
            s->SetPosition(1);
            Check("stream", s->Size() == 5 && s->ReadBytes(10) == ByteArray{2, 3, 4, 5} &&
                                s->Seek(-2, soEnd) == 3);
            Check("writer denies writers",
                  Throws([&] { platform::OpenFileStream(file, platform::fmOpenReadWrite); }));
        }
        {
            auto r = platform::OpenFileStream(file, platform::fmOpenRead);
            Check("readers share",
                  !Throws([&] { platform::OpenFileStream(file, platform::fmOpenRead); }));
            Check("reader denies writers",
                  Throws([&] { platform::OpenFileStream(file, platform::fmOpenReadWrite); }));
            Check("read-only stream refuses writes", Throws([&] { r->WriteBytes(ByteArray{1}); }));
        }
        Check("missing file raises",
              Throws([&] { platform::OpenFileStream(dir + "\\missing", platform::fmOpenRead); }));
        Check("file exists", platform::FileExists(file) && !platform::FileExists(dir) &&
                                 !platform::FileExists(dir + "\\missing"));
        const std::string exe = Utf16ToUtf8(platform::ExecutablePath());
        Check("executable path",
              exe.size() > 24 && exe.substr(exe.size() - 24) == "TessaryPlatformCheck.exe", exe);
        const double utc = platform::NowUtc(), local = platform::NowLocal();
        const std::string journals = platform::JournalDirectory();
        Check("journal folder",
              !journals.empty() && (journals.back() == '\\' || journals.back() == '/') &&
                  platform::PathState(journals) && !platform::PathState(journals)->Regular,
              journals);
        ::_putenv("TESSARY_CHECK_SECRET=hidden");
        platform::ClearEnvironmentVariable("TESSARY_CHECK_SECRET");
        Check("environment variable cleared",
              !platform::EnvironmentVariable("TESSARY_CHECK_SECRET") &&
                  std::getenv("TESSARY_CHECK_SECRET") == nullptr);
        Check("clock", utc > 45000 && utc < 80000 && local - utc > -1 && local - utc < 1);
        uint64_t tick = platform::TickCountMs(), counter = platform::PerformanceCounter();
        Check("counters",
              platform::TickCountMs() >= tick && platform::PerformanceCounter() > counter);
        ByteArray a(32), b(32);
        Check("random", platform::OsRandomBytes(a.data(), a.size()) &&
                            platform::OsRandomBytes(b.data(), b.size()) && a != b);

        // A certificate table appended and removed through Windows file handles.
        const std::string signedPath = dir + "\\signed.bin", removedPath = dir + "\\removed.bin";
        WriteAll(signedPath, ReadAll(pe));
        int rc = AppendTable(signedPath);
        Check("open for signing", rc == 0, std::to_string(rc));
        TQoPEImage image;
        WriteAll(removedPath, ReadAll(signedPath));
        rc = image.OpenFile(removedPath, false, ppVerify);
        Check("open for removal", rc == 0, std::to_string(rc));
        if (rc == 0) {
            TChecksumContext base;
            auto feed = [&](ByteView piece) { ChecksumUpdate(base, piece); };
            const int64_t field = image.ChecksumFieldOffset(), entry = image.CertDirectoryOffset();
            image.ReadRegion(0, field, feed);
            image.ReadRegion(field + 4, entry, feed);
            image.ReadRegion(entry + 8, image.CertTableOffset(), feed);
            rc = image.RemoveCertificateTable(base);
            Check("remove", rc == 0, std::to_string(rc));
        }
        Check("no journal left", !platform::PathState(SigningJournalPathOf(signedPath)) &&
                                     !platform::PathState(SigningJournalPathOf(removedPath)));
        CheckDurableWrites(dir, pe);
        CheckHttp();
        CheckCommandRunner();
    } catch (const std::exception& e) {
        Check("no exception", false, e.what());
    }
    return failures == 0 ? 0 : 1;
}
