// Installer packages signed end to end: packages made by wixl (and rewritten by our own
// compound-file writer), with and without another signer's signature, signed by TessaryCMD and
// judged by osslsigncode, msiinfo and TessaryInspect; tampering, hostile compound files, a kill
// at every step of the final write, and Wine's installer taking a signed package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "authenticode/msi/compound_file.h"
#include "authenticode/msi/compound_file_writer.h"
#include "authenticode/msi/msi_digest.h"
#include "cli/signing_run_fixture.h"
#include "msi_fixtures.h"
#include "platform/platform.h"
#include "support/tsa_server_process.h"
#include "util/text.h"

namespace tessary {
namespace {

using namespace test;

// Every entry of a package but the signature streams: metadata and bytes, for comparing two
// packages entry by entry.
struct EntryImage {
    std::u16string Path;
    TKvCompoundEntry Meta;
    ByteArray Bytes;
};

std::vector<EntryImage> ReadEntries(const std::string& path) {
    auto stream = platform::OpenFileStream(path, platform::fmOpenRead);
    const TQoCompoundFile file(*stream);
    std::vector<EntryImage> out;
    std::function<void(int, std::u16string)> walk = [&](int index, std::u16string prefix) {
        const TKvCompoundEntry& e = file.Entries()[index];
        if (e.Parent == 0 && (e.Name == kMsiSignatureStream || e.Name == kMsiSignatureExStream))
            return;
        EntryImage image{prefix + u"/" + e.Name, e, {}};
        image.Meta.Children.clear();
        image.Meta.Parent = 0;
        if (index == 0) image.Meta.Size = 0;  // the mini stream's size is the writer's choice
        if (e.Type == ceStream) image.Bytes = file.ReadStreamBytes(index, 1u << 30);
        out.push_back(image);
        for (int child : e.Children) walk(child, image.Path);
    };
    walk(0, u"");
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
    return out;
}

void ExpectSameEntries(const std::string& a, const std::string& b) {
    const auto x = ReadEntries(a), y = ReadEntries(b);
    ASSERT_EQ(x.size(), y.size()) << a << " / " << b;
    for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(Utf16ToUtf8(x[i].Path));
        EXPECT_TRUE(x[i].Path == y[i].Path);
        EXPECT_EQ(x[i].Meta.Type, y[i].Meta.Type);
        EXPECT_EQ(x[i].Meta.Clsid, y[i].Meta.Clsid);
        EXPECT_EQ(x[i].Meta.StateBits, y[i].Meta.StateBits);
        EXPECT_EQ(x[i].Meta.Created, y[i].Meta.Created);
        EXPECT_EQ(x[i].Meta.Modified, y[i].Meta.Modified);
        EXPECT_EQ(x[i].Meta.Size, y[i].Meta.Size);
        EXPECT_TRUE(x[i].Bytes == y[i].Bytes);
    }
}

// Rewrites the package through our writer, with edit given the entries and the bytes of each
// stream to change them (a byte, a name, a CLSID) and the version to write.
void RewritePackage(
    const std::string& from, const std::string& to, uint16_t version,
    const std::function<void(std::vector<TKvCompoundEntry>&, std::vector<ByteArray>&)>& edit = {}) {
    auto in = platform::OpenFileStream(from, platform::fmOpenRead);
    const TQoCompoundFile file(*in);
    TKvCompoundLayout layout;
    layout.MajorVersion = version;
    std::vector<int> renumber(file.Entries().size(), -1);
    for (size_t i = 0; i < file.Entries().size(); ++i) {
        if (i != 0 && file.Entries()[i].Parent < 0) continue;
        renumber[i] = static_cast<int>(layout.Entries.size());
        layout.Entries.push_back(file.Entries()[i]);
        layout.Entries.back().Children.clear();
    }
    std::vector<ByteArray> bytes(layout.Entries.size());
    for (size_t i = 1; i < file.Entries().size(); ++i) {
        if (renumber[i] < 0) continue;
        layout.Entries[renumber[file.Entries()[i].Parent]].Children.push_back(renumber[i]);
        if (file.Entries()[i].Type == ceStream)
            bytes[renumber[i]] = file.ReadStreamBytes(static_cast<int>(i), 1u << 30);
    }
    if (edit) edit(layout.Entries, bytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        if (layout.Entries[i].Type == ceStream) layout.Entries[i].Size = bytes[i].size();
    layout.Content = [&](int entry, const std::function<void(ByteView)>& put) {
        put(bytes[entry]);
    };
    auto out = platform::OpenFileStream(to, platform::fmCreate);
    WriteCompoundFile(*out, layout);
}

// A package with what wixl never writes: a storage with a CLSID, state bits and times, holding
// a small stream and one above the mini stream cutoff, and a stream with times of its own.
void AddStorage(std::vector<TKvCompoundEntry>& entries, std::vector<ByteArray>& bytes) {
    TKvCompoundEntry storage;
    storage.Name = u"TessaryParts";
    storage.Type = ceStorage;
    storage.Clsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    storage.StateBits = 0x00000005;
    storage.Created = 0x01D9000011112222ull;
    storage.Modified = 0x01D9000033334444ull;
    const int at = static_cast<int>(entries.size());
    entries[0].Children.push_back(at);
    entries.push_back(storage);
    bytes.emplace_back();
    for (const auto& [name, size] : {std::pair{u"small", 100}, std::pair{u"large", 9000}}) {
        TKvCompoundEntry stream;
        stream.Name = name;
        stream.Type = ceStream;
        stream.StateBits = 7;
        stream.Created = 0x01D9000055556666ull;
        entries[at].Children.push_back(static_cast<int>(entries.size()));
        entries.push_back(stream);
        ByteArray content(size);
        for (int i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + size);
        bytes.push_back(content);
    }
}

bool OsslAccepts(const std::string& path) {
    const CommandResult r = OsslVerify(path);
    return r.ExitCode == 0 && r.Out.find("Succeeded") != std::string::npos &&
           r.Out.find("Signature verification: ok") != std::string::npos &&
           r.Out.find("Timestamp Server Signature verification: ok") != std::string::npos;
}

CommandResult InspectVerify(const std::string& path) {
    return Run(ShellQuote(TessaryInspectPath()) + " verify " + ShellQuote(path) + " 2>&1");
}

std::vector<std::string> SignPackageArgs(const TsaServerProcess& tsa,
                                         const std::vector<std::string>& files, bool dse) {
    std::vector<std::string> args = {"sign",   "/f",     AuthenticodeFixture("rsa2048-modern.pfx"),
                                     "/p",     "secret", "/fd",
                                     "sha256", "/tr",    tsa.Url()};
    if (dse) args.push_back("/msi-dse");
    for (const auto& f : files) args.push_back(f);
    return args;
}

class MsiPackages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        RequireTools({"wixl", "msiinfo", "osslsigncode"});
        Dir = new TempDir;
        Tsa = new TsaServerProcess;
        const std::string tiny = MakeWixlPackage(*Dir, "tiny", 40);
        MakeWixlPackage(*Dir, "medium", 3 * 1024 * 1024);
        RewritePackage(tiny, *Dir / "tiny-v4.msi", 4);
        RewritePackage(tiny, *Dir / "parts.msi", 3, AddStorage);
        RewritePackage(tiny, *Dir / "parts-v4.msi", 4, AddStorage);
    }
    static void TearDownTestSuite() {
        delete Tsa;
        delete Dir;
    }
    static inline TempDir* Dir = nullptr;
    static inline TsaServerProcess* Tsa = nullptr;
};

// Every package, unsigned or signed by osslsigncode (with and without the pre-hash stream),
// signed by TessaryCMD with and without /msi-dse: both verifiers accept it, it carries one
// signature, and msiinfo and our reader see every stream, table and entry as before.
TEST_F(MsiPackages, SignedPackagesVerifyAndKeepEveryStreamAndEntry) {
    for (const std::string package : {"tiny", "medium", "tiny-v4", "parts", "parts-v4"}) {
        const std::string original = *Dir / (package + ".msi");
        for (const std::string existing : {"none", "ossl", "ossl-dse"}) {
            for (const bool dse : {false, true}) {
                SCOPED_TRACE(package + ", existing " + existing + (dse ? ", /msi-dse" : ""));
                const std::string target = *Dir / (package + "-" + existing + "-signed.msi");
                if (existing == "none")
                    std::filesystem::copy_file(original, target,
                                               std::filesystem::copy_options::overwrite_existing);
                else
                    OsslSignPackage(original, target, existing == "ossl-dse", Tsa->Url());
                if (existing != "none") {
                    // Another signer's signature verifies with ours.
                    EXPECT_EQ(InspectVerify(target).ExitCode, 0) << InspectVerify(target).Out;
                }
                const CommandResult signedRun = RunTessaryCmd(SignPackageArgs(*Tsa, {target}, dse));
                ASSERT_EQ(signedRun.ExitCode, 0) << signedRun.Out << signedRun.Err;
                EXPECT_TRUE(OsslAccepts(target)) << OsslVerify(target).Out;
                const CommandResult ours = InspectVerify(target);
                EXPECT_EQ(ours.ExitCode, 0) << ours.Out;
                EXPECT_NE(ours.Out.find("signatures: 1\n"), std::string::npos) << ours.Out;
                EXPECT_EQ(ours.Out.find("timestamp: none"), std::string::npos) << ours.Out;
                // The pre-hash stream is there exactly when asked for.
                EXPECT_EQ(OsslVerify(target).Out.find("MsiDigitalSignatureEx stream doesn't") ==
                              std::string::npos,
                          dse);
                EXPECT_EQ(PackageStreams(target), PackageStreams(original));
                EXPECT_EQ(PackageTables(target), PackageTables(original));
                ExpectSameEntries(target, original);
            }
        }
    }
}

// One changed byte of any stream (at the top, in a storage, the cabinet), a stream's new
// name, or another root CLSID: both verifiers refuse, with and without the pre-hash.
TEST_F(MsiPackages, TamperedPackagesAreRefusedByBothVerifiers) {
    using TEdit = std::function<void(std::vector<TKvCompoundEntry>&, std::vector<ByteArray>&)>;
    const auto findEntry = [](const std::vector<TKvCompoundEntry>& entries,
                              const std::u16string& name) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].Name == name) return i;
        ADD_FAILURE() << "no entry";
        return size_t{0};
    };
    const std::vector<std::pair<std::string, TEdit>> edits = {
        {"a byte of the summary stream",
         [&](auto& e, auto& b) { b[findEntry(e, u"\u0005SummaryInformation")][40] ^= 1; }},
        {"a byte of a stream in a storage",
         [&](auto& e, auto& b) { b[findEntry(e, u"large")][8000] ^= 0x80; }},
        {"the last byte of the largest stream",
         [&](auto& e, auto& b) {
             size_t largest = 1;
             for (size_t i = 1; i < e.size(); ++i)
                 if (e[i].Type == ceStream && e[i].Name != kMsiSignatureStream &&
                     b[i].size() > b[largest].size())
                     largest = i;
             b[largest].back() ^= 1;
         }},
        {"a stream's name",
         [&](auto& e, auto&) {
             e[findEntry(e, u"\u0005SummaryInformation")].Name = u"zSummaryInformation";
         }},
        {"the root CLSID", [](auto& e, auto&) { e[0].Clsid[3] ^= 0x10; }},
    };
    for (const bool dse : {false, true}) {
        const std::string signedPackage = *Dir / (dse ? "tamper-dse.msi" : "tamper.msi");
        std::filesystem::copy_file(*Dir / "parts.msi", signedPackage,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(RunTessaryCmd(SignPackageArgs(*Tsa, {signedPackage}, dse)).ExitCode, 0);
        ASSERT_TRUE(OsslAccepts(signedPackage));
        for (const auto& [what, edit] : edits) {
            SCOPED_TRACE(what + (dse ? " (with the pre-hash)" : ""));
            const std::string changed = *Dir / "changed.msi";
            RewritePackage(signedPackage, changed, 3, edit);
            EXPECT_FALSE(OsslAccepts(changed)) << OsslVerify(changed).Out;
            const CommandResult ours = InspectVerify(changed);
            EXPECT_EQ(ours.ExitCode, 1) << ours.Out;
        }
        // The untouched rewrite still verifies: the refusals come from the edits.
        RewritePackage(signedPackage, *Dir / "same.msi", 4);
        EXPECT_TRUE(OsslAccepts(*Dir / "same.msi"));
        EXPECT_EQ(InspectVerify(*Dir / "same.msi").ExitCode, 0);
    }
}

// One run signs PE files and packages side by side, with an EC key, /fd sha384 and a nested
// signature (/as) added to a package already signed: each file is what osslsigncode accepts.
TEST_F(MsiPackages, OneRunSignsProgramsAndPackagesWithAnEcKey) {
    const std::string program = CopyPeFixture(*Dir, "hello64.exe", "mixed.exe");
    const std::string tiny = *Dir / "mixed-tiny.msi", parts = *Dir / "mixed-parts.msi";
    std::filesystem::copy_file(*Dir / "tiny.msi", tiny,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(*Dir / "parts-v4.msi", parts,
                               std::filesystem::copy_options::overwrite_existing);
    const CommandResult run =
        RunTessaryCmd({"sign", "/f", EcFixture("p384.pfx"), "/p", "ec pw", "/fd", "sha384", "/tr",
                       Tsa->Url(), program, tiny, parts});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("Signed 3 of 3 files; 0 failed."), std::string::npos) << run.Out;
    const CommandResult nested =
        RunTessaryCmd({"sign", "/as", "/f", AuthenticodeFixture("rsa2048-modern.pfx"), "/p",
                       "secret", "/fd", "sha256", "/tr", Tsa->Url(), tiny});
    ASSERT_EQ(nested.ExitCode, 0) << nested.Out << nested.Err;
    const std::string roots = *Dir / "roots.pem";
    // The EC signer is its own root.
    RunOk("cat " + ShellQuote(EcFixture("p384.crt")) + " " +
          ShellQuote(AuthenticodeFixture("ca.crt")) + " > " + ShellQuote(roots));
    for (const std::string& file : {program, tiny, parts}) {
        SCOPED_TRACE(file);
        const CommandResult r =
            test::Run("osslsigncode verify -CAfile " + ShellQuote(roots) + " -TSA-CAfile " +
                      ShellQuote(TsaFixture("ca.crt")) + " -in " + ShellQuote(file) + " 2>&1");
        EXPECT_NE(r.Out.find("Succeeded"), std::string::npos) << r.Out;
        EXPECT_EQ(InspectVerify(file).ExitCode, 0) << InspectVerify(file).Out;
    }
    EXPECT_NE(InspectVerify(tiny).Out.find("signatures: 2\n"), std::string::npos);
}

// TessaryInspect's other commands on a package: the digest a signature covers, the signature
// extracted as osslsigncode extracts it, and removal leaving the unsigned package's entries.
TEST_F(MsiPackages, InspectDigestExtractAndRemove) {
    const std::string target = *Dir / "inspect.msi";
    std::filesystem::copy_file(*Dir / "parts.msi", target,
                               std::filesystem::copy_options::overwrite_existing);
    const auto inspect = [](const std::string& words) {
        return test::Run(ShellQuote(TessaryInspectPath()) + " " + words + " 2>&1");
    };
    const std::string before = inspect("digest " + ShellQuote(target)).Out;
    ASSERT_EQ(RunTessaryCmd(SignPackageArgs(*Tsa, {target}, false)).ExitCode, 0);
    EXPECT_EQ(inspect("digest " + ShellQuote(target)).Out, before);
    ASSERT_EQ(
        inspect("extract " + ShellQuote(target) + " " + ShellQuote(*Dir / "ours.p7")).ExitCode, 0);
    RunOk("osslsigncode extract-signature -in " + ShellQuote(target) + " -out " +
          ShellQuote(*Dir / "theirs.p7") + " 2>&1");
    EXPECT_EQ(ReadFile(*Dir / "ours.p7"), ReadFile(*Dir / "theirs.p7"));
    const CommandResult json = inspect("verify --json " + ShellQuote(target));
    EXPECT_EQ(json.ExitCode, 0) << json.Out;
    EXPECT_EQ(json.Out.find("checksum"), std::string::npos) << json.Out;
    ASSERT_EQ(inspect("remove " + ShellQuote(target)).ExitCode, 0);
    EXPECT_EQ(PackageStreams(target), PackageStreams(*Dir / "parts.msi"));
    ExpectSameEntries(target, *Dir / "parts.msi");
    EXPECT_EQ(test::Run("msiinfo streams " + ShellQuote(target)).Out.find("DigitalSignature"),
              std::string::npos);
    EXPECT_EQ(inspect("verify " + ShellQuote(target)).ExitCode, 1);
}

// A signing that fails after the package was hashed (the timestamp server refuses) leaves the
// package as it was and no part of its new copy beside it.
TEST_F(MsiPackages, AFailedSigningLeavesThePackageAndNoCopy) {
    TempDir work;
    const std::string target = work / "refused.msi";
    std::filesystem::copy_file(*Dir / "medium.msi", target);
    const ByteArray before = ReadFile(target);
    TsaServerProcess refusing({"--mode", "http500"});
    const CommandResult run = RunTessaryCmd(SignPackageArgs(refusing, {target}, true));
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_EQ(ReadFile(target), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.Path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

// Killed before each step of the final write (the copy's creation, its writes, its flush, the
// rename, the folder's flush), the path holds the old package or the complete signed one.
TEST_F(MsiPackages, KilledAtEveryStepOfTheFinalWriteLeavesOldOrNew) {
    const ByteArray old = ReadFile(*Dir / "medium.msi");
    auto certificate = LoadSigner("rsa2048-modern.pfx");
    int outcomesNew = 0, step = 0;
    for (;; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step));
        const std::string target = *Dir / "crash.msi";
        WriteFile(target, old);
        TQoAuthenticodeSigner signer;
        signer.SetReplaceExistingSignature(true);
        signer.SetOnTimestampNeeded(TsaHandler(*Dir));
        ASSERT_EQ(signer.OpenFile(target), 0);
        ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
        ASSERT_EQ(signer.AddSignature("crash", "https://e.com/", acSHA256, certificate.get(), true,
                                      true, true),
                  0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int seen = 0;
            signer.SetUpdateObserver([&](const TKvUpdateStep&) {
                if (seen++ == step) ::kill(::getpid(), SIGKILL);
            });
            try {
                signer.CloseFile(true);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        signer.CloseFile(false);
        const ByteArray now = ReadFile(target);
        if (now == old) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ++outcomesNew;
            EXPECT_EQ(InspectVerify(target).ExitCode, 0) << InspectVerify(target).Out;
            ExpectSameEntries(target, *Dir / "medium.msi");
        }
        for (const auto& entry : std::filesystem::directory_iterator(Dir->Path()))
            if (entry.path().string().find("crash.msi.tessary-") != std::string::npos)
                std::filesystem::remove(entry.path());
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
    }
    EXPECT_GT(step, 4);
    EXPECT_GE(outcomesNew, 2);  // killed before the folder's flush, and not killed at all
}

// Wine's installer takes a package we signed (with the pre-hash stream), in a Wine prefix of
// the test's own, and the file it installs is the one the package was made from.
TEST_F(MsiPackages, WineInstallsASignedPackage) {
    RequireTools({"wine"});
    const std::string target = *Dir / "install.msi";
    std::filesystem::copy_file(*Dir / "medium.msi", target,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(RunTessaryCmd(SignPackageArgs(*Tsa, {target}, true)).ExitCode, 0);
    TempDir prefix;
    const CommandResult install =
        test::Run("WINEDEBUG=-all WINEPREFIX=" + ShellQuote(prefix.Path().string()) +
                  " wine msiexec /i " + ShellQuote(WinePath(target)) + " /qn 2>&1");
    ASSERT_EQ(install.ExitCode, 0) << install.Out;
    std::string installed;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(prefix.Path() / "drive_c"))
        if (entry.path().filename() == "payload.txt" &&
            entry.path().parent_path().filename() == "TessaryTiny")
            installed = entry.path().string();
    ASSERT_FALSE(installed.empty()) << install.Out;
    EXPECT_EQ(ReadFile(installed), ReadFile(*Dir / "medium.payload.bin"));
}

// The Windows build signs packages too (its own file, lock and rename calls), one with and one
// over osslsigncode's signature, and its TessaryInspect accepts them.
TEST_F(MsiPackages, TheWindowsBuildSignsPackagesUnderWine) {
    TESSARY_SKIP_WITHOUT_WINE("TessaryCMD.exe");
    const std::string fresh = *Dir / "wine-fresh.msi", resigned = *Dir / "wine-resigned.msi";
    std::filesystem::copy_file(*Dir / "parts.msi", fresh,
                               std::filesystem::copy_options::overwrite_existing);
    OsslSignPackage(*Dir / "tiny.msi", resigned, true, Tsa->Url());
    const std::string line = "TessaryCMD.exe /f \"" +
                             WinePath(AuthenticodeFixture("rsa2048-modern.pfx")) +
                             "\" /p secret /msi-dse /tr " + Tsa->Url("/") + " \"" +
                             WinePath(fresh) + "\" \"" + WinePath(resigned) + "\"";
    const CommandResult r = RunUnderWine("TessaryCMD.exe", line);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    for (const std::string& file : {fresh, resigned}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(OsslAccepts(file)) << OsslVerify(file).Out;
        const CommandResult inspect = RunUnderWine(
            "TessaryInspect.exe", "TessaryInspect.exe verify \"" + WinePath(file) + "\"");
        EXPECT_EQ(inspect.ExitCode, 0) << inspect.Out;
    }
    ExpectSameEntries(fresh, *Dir / "parts.msi");
}

// Hostile compound files: each fault gets a clear line and exit code 1 from both tools, and the
// file is left as it was.
TEST(MsiHostilePackages, EachFaultIsRefusedWithAClearLineAndTheFileUntouched) {
    TempDir dir;
    // A small package of our own writer with a known layout (version 3): sector 0 the FAT,
    // 1 the directory, 2 the mini FAT, 3 the mini stream, 4.. the large stream.
    TKvCompoundLayout layout;
    layout.Entries.resize(3);
    layout.Entries[0].Name = u"Root Entry";
    layout.Entries[0].Type = ceRoot;
    layout.Entries[0].Children = {1, 2};
    layout.Entries[1].Name = u"a";
    layout.Entries[1].Size = 100;
    layout.Entries[2].Name = u"bb";
    layout.Entries[2].Size = 5000;
    layout.Content = [&](int entry, const std::function<void(ByteView)>& put) {
        put(ByteArray(static_cast<size_t>(layout.Entries[entry].Size), 0x5A));
    };
    TQoMemoryStream good;
    WriteCompoundFile(good, layout);
    const ByteArray base = good.Bytes();
    {
        TQoMemoryStream reread(base);
        ASSERT_NO_THROW(TQoCompoundFile{reread});
    }
    const auto put32 = [](ByteArray& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    };
    constexpr size_t kDir = 1024, kEntry = 128;
    struct Fault {
        std::string Name;
        std::function<void(ByteArray&)> Apply;
        std::string Words;
    };
    const std::vector<Fault> faults = {
        {"FAT chain loops", [&](ByteArray& b) { put32(b, 512 + 4 * 5, 4); }, "loops"},
        {"directory tree loops",
         [&](ByteArray& b) {
             const uint32_t child = b[kDir + 76];
             put32(b, kDir + kEntry * child + 68, child);
         },
         "loops"},
        {"huge stream size", [&](ByteArray& b) { put32(b, kDir + kEntry * 2 + 120, 0xFFFFFFF0); },
         "larger than the file"},
        {"sector past the end", [&](ByteArray& b) { put32(b, kDir + kEntry * 2 + 116, 100000); },
         "leaves the file"},
        {"more FAT sectors than the file", [&](ByteArray& b) { put32(b, 44, 100000); },
         "FAT sectors"},
        {"truncated", [&](ByteArray& b) { b.resize(1500); }, "leaves the file"},
        {"a stream's last sector cut short", [&](ByteArray& b) { b.resize(7268); },
         "last sector lies past the end"},
        {"unknown version", [&](ByteArray& b) { b[26] = 5; }, "version"},
        {"a name of a wrong length", [&](ByteArray& b) { b[kDir + kEntry + 64] = 66; },
         "name of a wrong length"},
        {"DIFAT loops",
         [&](ByteArray& b) {
             put32(b, 44, 110);  // more FAT sectors than the header lists
             put32(b, 68, 3);
             put32(b, 72, 2);
             put32(b, 4 * 512 + 508, 3);
         },
         "FAT sectors"},
    };
    TsaServerProcess tsa;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.Name);
        ByteArray bytes = base;
        fault.Apply(bytes);
        TQoMemoryStream stream(bytes);
        try {
            TQoCompoundFile file(stream);
            ADD_FAILURE() << "read";
        } catch (const EQoCompoundFileError& e) {
            EXPECT_NE(std::string(e.what()).find(fault.Words), std::string::npos) << e.what();
        }
        const std::string path = dir / "hostile.msi";
        WriteFile(path, bytes);
        const CommandResult sign =
            RunTessaryCmd({"sign", "/f", AuthenticodeFixture("rsa2048-modern.pfx"), "/p", "secret",
                           "/fd", "sha256", "/tr", tsa.Url(), path});
        EXPECT_EQ(sign.ExitCode, 1);
        EXPECT_NE(sign.Out.find("is an installer package that cannot be signed: the compound "
                                "file does not read: "),
                  std::string::npos)
            << sign.Out;
        EXPECT_EQ(ReadFile(path), bytes);
        const CommandResult verify = InspectVerify(path);
        EXPECT_EQ(verify.ExitCode, 1);
        EXPECT_NE(verify.Out.find("structure does not read: the compound file does not read"),
                  std::string::npos)
            << verify.Out;
    }
}

}  // namespace
}  // namespace tessary
