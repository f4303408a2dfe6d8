#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// pefile's checksum and stored field for a file, as TessaryInspect prints them.
std::string PefileLines(const std::string& path) {
    std::string out =
        test::RunOk(test::Python() +
                    " -c 'import pefile,sys; pe=pefile.PE(sys.argv[1], fast_load=True);"
                    " print(pe.generate_checksum(), pe.OPTIONAL_HEADER.CheckSum)' " +
                    test::ShellQuote(path));
    unsigned long computed = 0, stored = 0;
    std::sscanf(out.c_str(), "%lu %lu", &computed, &stored);
    return "computed: " + Hex32(static_cast<uint32_t>(computed)) +
           "\nheader: " + Hex32(static_cast<uint32_t>(stored)) + "\n";
}

class InspectChecksum : public ::testing::Test {
  protected:
    void SetUp() override {
        FOdd = FDir / "odd.exe";
        ByteArray bytes = test::ReadFile(test::BuiltFixture("pe/hello64.exe"));
        bytes.insert(bytes.end(), {1, 2, 3});
        bytes[0x80 + 88] ^= 0x5A;  // the stored field no longer matches
        test::WriteFile(FOdd, bytes);
        FText = FDir / "text.txt";
        test::WriteTextFile(FText, std::string(100, 'x'));
    }
    test::TempDir FDir;
    std::string FOdd, FText;
};

TEST_F(InspectChecksum, LinuxBinaryAgreesWithPefile) {
    for (const std::string& path : {test::BuiltFixture("pe/library32.dll"), FOdd}) {
        test::CommandResult r = test::Run(test::ShellQuote(test::TessaryInspectPath()) +
                                          " checksum " + test::ShellQuote(path));
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, PefileLines(path)) << path;
    }
    struct Case {
        std::string Path;
        const char* Expected;
    } failures[] = {
        {FText, "error: the file is not a PE image: it has no MZ header (code 00002406)\n"},
        {FDir / "missing.exe",
         "error: the file cannot be opened: it is missing, a folder or not readable (code "
         "00002402)\n"},
    };
    for (const auto& c : failures) {
        test::CommandResult r = test::Run(test::ShellQuote(test::TessaryInspectPath()) +
                                          " checksum " + test::ShellQuote(c.Path));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, c.Expected);
    }
}

TEST_F(InspectChecksum, WindowsBuildUnderWine) {
    std::string missing = test::WineMissing("TessaryInspect.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    std::string expected;
    for (char c : PefileLines(FOdd))
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test::CommandResult r = test::RunUnderWine(
        "TessaryInspect.exe", "TessaryInspect.exe checksum \"" + test::WinePath(FOdd) + "\"");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out, expected);
    r = test::RunUnderWine("TessaryInspect.exe",
                           "TessaryInspect.exe checksum " + test::WinePath(FText));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "error: the file is not a PE image: it has no MZ header (code 00002406)\r\n");
}

}  // namespace
}  // namespace tessary
