#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

// The Windows platform layer (CreateFileW sharing, SetEndOfFile, the clock, BCryptGenRandom),
// a certificate table appended and removed through it, the HTTP client over Winsock
// against a loopback server, and the command runner (CreateProcessW with our quoting, a job
// object at the time limit); pefile judges the files it wrote.
TEST(WindowsPlatform, ChecksPassUnderWine) {
    std::string missing = test::WineMissing("TessaryPlatformCheck.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TempDir dir;
    const std::string pe = test::BuiltFixture("pe/library64.dll");
    test::CommandResult r = test::RunUnderWine(
        "TessaryPlatformCheck.exe", "TessaryPlatformCheck.exe \"" + test::WinePath(dir.Path()) +
                                        "\" \"" + test::WinePath(pe) + "\"");
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("FAIL"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("remove: ok"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("http post: ok"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("http refused: ok"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("command runner: ok"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("command runner time limit: ok"), std::string::npos) << r.Out;

    const size_t size = test::ReadFile(pe).size();
    std::istringstream out(test::RunOk(
        test::Python() +
        " -c 'import pefile,sys\n"
        "for f in sys.argv[1:]:\n"
        "  pe=pefile.PE(f, fast_load=True); d=pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]\n"
        "  print(int(pe.generate_checksum()==pe.OPTIONAL_HEADER.CheckSum), d.VirtualAddress, "
        "d.Size)' " +
        test::ShellQuote(dir / "signed.bin") + " " + test::ShellQuote(dir / "removed.bin")));
    int signedOk = 0, removedOk = 0;
    size_t signedAt = 0, signedSize = 0, removedAt = 1, removedSize = 1;
    out >> signedOk >> signedAt >> signedSize >> removedOk >> removedAt >> removedSize;
    EXPECT_EQ(signedOk, 1);
    EXPECT_EQ(signedAt, (size + 15) / 16 * 16);
    EXPECT_EQ(signedSize, 1016u);  // 1000 bytes, 8 zero bytes, the 8-byte entry header
    EXPECT_EQ(removedOk, 1);
    EXPECT_EQ(removedAt, 0u);
    EXPECT_EQ(removedSize, 0u);
    EXPECT_EQ(test::ReadFile(dir / "removed.bin").size(), signedAt);
}

}  // namespace
}  // namespace tessary
