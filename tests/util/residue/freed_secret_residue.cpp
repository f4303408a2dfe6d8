// Looks for secrets in every block the process gives back to the heap. This program replaces
// the global operator new and delete: each freed block is searched for the password (as UTF-8
// and as UTF-16 in either byte order) and for bytes of the private key before it is released,
// so that a plain copy freed unwiped on any path, error exits included, is caught.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cli/password_source.h"
#include "cli/tessary_cmd.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "util/secure_memory.h"
#include "util/text.h"

namespace {

// ---- the watching heap -------------------------------------------------------------------

constexpr size_t kHeader = 16;  // keeps the block size in front, with new's alignment kept
constexpr size_t kMaxPattern = 96;
constexpr size_t kMaxPatterns = 8;

struct Pattern {
    unsigned char Bytes[kMaxPattern];
    size_t Size = 0;
};

// Plain static storage: the watcher itself must not allocate.
std::array<Pattern, kMaxPatterns> gPatterns;
std::atomic<size_t> gPatternCount{0};
std::atomic<bool> gArmed{false};
std::atomic<size_t> gHits{0};
std::atomic<size_t> gFreedWhileArmed{0};

void* Allocate(size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (base == nullptr) return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

void Inspect(const unsigned char* block, size_t size) {
    gFreedWhileArmed.fetch_add(1, std::memory_order_relaxed);
    const size_t count = gPatternCount.load();
    for (size_t i = 0; i < count; ++i) {
        const Pattern& p = gPatterns[i];
        if (p.Size == 0 || p.Size > size) continue;
        if (memmem(block, size, p.Bytes, p.Size) != nullptr) {
            gHits.fetch_add(1);
            if (std::getenv("TESSARY_RESIDUE_TRACE") != nullptr) {
                // Where the copy was freed, for the developer chasing it.
                void* frames[32];
                const int n = backtrace(frames, 32);
                backtrace_symbols_fd(frames, n, STDERR_FILENO);
                (void)!write(STDERR_FILENO, "----\n", 5);
            }
            return;
        }
    }
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    auto* base = static_cast<unsigned char*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, base, sizeof size);
    if (gArmed.load(std::memory_order_relaxed)) Inspect(base + kHeader, size);
    std::free(base);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace tessary {
namespace {

using namespace test;

// The password: long enough to live on the heap rather than inside a string object.
constexpr std::string_view kPassword = "Rz7-residue-marker-4b1f9e";

void AddPattern(const void* bytes, size_t size) {
    const size_t i = gPatternCount.load();
    ASSERT_LT(i, kMaxPatterns);
    ASSERT_LE(size, kMaxPattern);
    std::memcpy(gPatterns[i].Bytes, bytes, size);
    gPatterns[i].Size = size;
    gPatternCount.store(i + 1);
}

// The password in each form a copy of it may take.
void WatchPassword() {
    AddPattern(kPassword.data(), kPassword.size());
    for (bool bigEndian : {false, true}) {
        const ByteArray wide = Utf16ToBytes(Utf8ToUtf16(kPassword), bigEndian);
        AddPattern(wide.data(), wide.size());
    }
}

// Watches the frees of one scope; the patterns are set up before, while nothing is watched.
class ResidueWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        gPatternCount.store(0);
        gHits.store(0);
        gFreedWhileArmed.store(0);
    }
    void TearDown() override { gArmed.store(false); }
    static void Arm() { gArmed.store(true); }
    // Stops watching and returns the number of freed blocks that held a pattern.
    static size_t Disarm() {
        gArmed.store(false);
        return gHits.load();
    }
};

TEST_F(ResidueWatch, SeesAPlainCopyFreedUnwiped) {
    // The watch itself works: a growing plain string leaves the password in freed blocks.
    WatchPassword();
    Arm();
    {
        std::string plain;
        for (char c : kPassword) plain.push_back(c);
        for (int i = 0; i < 8; ++i) plain += plain;
    }
    EXPECT_GT(Disarm(), 0u);
}

TEST_F(ResidueWatch, GrownSecureContainersLeaveNothing) {
    WatchPassword();
    Arm();
    {
        SecureString password;
        for (char c : kPassword) password.push_back(c);
        for (int i = 0; i < 8; ++i) password += password;
        SecureU16String wide = SecureUtf8ToUtf16(password);
        wide += wide;
        SecureBytes bytes;
        for (int i = 0; i < 50; ++i)
            bytes.Append(ByteView(reinterpret_cast<const uint8_t*>(password.data()), 40));
        bytes.resize(bytes.size() * 2);
        bytes = SecureBytes(ByteArray(password.begin(), password.end()));
        EXPECT_GT(gFreedWhileArmed.load(), 10u);
    }
    EXPECT_EQ(Disarm(), 0u);
}

// A self-signed certificate with its key in PFX files under the marker password, written by
// openssl once for the whole program.
struct PfxFiles {
    TempDir Dir;
    ByteArray Legacy;    // 3DES key bag, RC2 certificates, SHA-1 MAC
    ByteArray Modern;    // PBES2 with AES and PBKDF2, SHA-256 MAC
    ByteArray KeyPrime;  // leading bytes of the first prime, to look for in freed blocks
    PfxFiles() {
        const std::string key = Dir / "k.pem", cert = Dir / "c.pem";
        RunOk("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + ShellQuote(key) + " -out " +
              ShellQuote(cert) + " -subj /CN=Residue -days 30 2>/dev/null");
        const std::string pass = " -passout pass:" + std::string(kPassword);
        RunOk("openssl pkcs12 -export -legacy -in " + ShellQuote(cert) + " -inkey " +
              ShellQuote(key) + pass + " -out " + ShellQuote(Dir / "legacy.pfx"));
        RunOk("openssl pkcs12 -export -in " + ShellQuote(cert) + " -inkey " + ShellQuote(key) +
              pass + " -out " + ShellQuote(Dir / "modern.pfx"));
        Legacy = ReadFile(Dir / "legacy.pfx");
        Modern = ReadFile(Dir / "modern.pfx");
        const std::string text = RunOk("openssl rsa -in " + ShellQuote(key) + " -noout -text");
        // "prime1:" is followed by the colon-separated hex of p.
        const size_t at = text.find("prime1:");
        std::string hex;
        for (size_t i = at + 7; i < text.size() && hex.size() < 64; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
        KeyPrime = FromHex(hex.substr(hex.size() >= 2 && hex.substr(0, 2) == "00" ? 2 : 0, 48));
    }
};

const PfxFiles& Files() {
    static const PfxFiles files;
    return files;
}

int LoadPfx(const ByteArray& pfx, std::string_view password, TQoX509Certificate& certificate) {
    return certificate.LoadFromBufferPFX(pfx.data(), static_cast<int32_t>(pfx.size()), password);
}

TEST_F(ResidueWatch, PfxLoadLeavesNeitherPasswordNorKey) {
    const PfxFiles& files = Files();
    ASSERT_EQ(files.KeyPrime.size(), 24u);
    for (const ByteArray* pfx : {&files.Legacy, &files.Modern}) {
        SetUp();
        WatchPassword();
        AddPattern(files.KeyPrime.data(), files.KeyPrime.size());
        const SecureString password(kPassword);
        Arm();
        {
            TQoX509Certificate certificate;
            EXPECT_EQ(LoadPfx(*pfx, password, certificate), 0);
            EXPECT_TRUE(certificate.PrivateKeyExists());
        }
        EXPECT_EQ(Disarm(), 0u) << (pfx == &files.Legacy ? "legacy" : "modern");
    }
}

TEST_F(ResidueWatch, FailedPfxLoadLeavesNoPassword) {
    // The marker is the wrong password here: the load fails after the key derivations ran.
    const PfxFiles& files = Files();
    static constexpr std::string_view kWrong = "Rz7-residue-marker-4b1f9e-wrong";
    AddPattern(kWrong.data(), kWrong.size());
    for (bool bigEndian : {false, true}) {
        const ByteArray wide = Utf16ToBytes(Utf8ToUtf16(kWrong), bigEndian);
        AddPattern(wide.data(), wide.size());
    }
    const SecureString password(kWrong);
    Arm();
    {
        TQoX509Certificate certificate;
        EXPECT_NE(LoadPfx(files.Legacy, password, certificate), 0);
        TQoX509Certificate modern;
        EXPECT_NE(LoadPfx(files.Modern, password, modern), 0);
    }
    EXPECT_EQ(Disarm(), 0u);
}

// The whole command-line run with the marker as the password, over its error exits.
class CommandLineResidue : public ResidueWatch {
  protected:
    // Watches the run only: the words given here are plain copies made by the test.
    static int RunWith(std::vector<std::string> words) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        platform::InitCommandLine(static_cast<int>(argv.size()), argv.data());
        Arm();
        const int code = RunTessaryCmd();
        platform::InitCommandLine(0, nullptr);
        gArmed.store(false);
        return code;
    }
};

TEST_F(CommandLineResidue, ErrorExitsLeaveNoPassword) {
    const PfxFiles& files = Files();
    const std::string pfx = files.Dir / "legacy.pfx", target = files.Dir / "c.pem";
    WatchPassword();
    const std::string password(kPassword);
    // A wrong password, a missing PFX file (an exception), and the password as last argument.
    EXPECT_EQ(RunWith({"prog", "/f", pfx, "/p", password + "x", target}), 1);
    EXPECT_EQ(RunWith({"prog", "/f", files.Dir / "absent.pfx", "/p", password, target}), 1);
    EXPECT_EQ(RunWith({"prog", "/f", pfx, "/p", password}), 1);
    EXPECT_EQ(Disarm(), 0u);
}

// The password read from a file (/pf) or from the environment goes the same way: through the
// PFX load it opens, and through the one it fails.
TEST_F(CommandLineResidue, PasswordFromFileOrEnvironmentLeavesNoCopy) {
    const PfxFiles& files = Files();
    const std::string pfx = files.Dir / "modern.pfx", target = files.Dir / "c.pem";
    const std::string right = files.Dir / "right.txt", wrong = files.Dir / "wrong.txt";
    WriteTextFile(right, std::string(kPassword) + "\r\n");
    WriteTextFile(wrong, std::string(kPassword) + "x\n");
    WatchPassword();
    // The right password opens the PFX; the run then fails on the target, which is no PE file.
    EXPECT_EQ(RunWith({"prog", "/f", pfx, "/pf", right, target}), 1);
    EXPECT_EQ(RunWith({"prog", "/f", pfx, "/pf", wrong, target}), 1);
    ::setenv(kPasswordVariable, std::string(kPassword).c_str(), 1);
    EXPECT_EQ(RunWith({"prog", "/f", pfx, target}), 1);
    ::unsetenv(kPasswordVariable);
    EXPECT_EQ(Disarm(), 0u);
}

}  // namespace
}  // namespace tessary
