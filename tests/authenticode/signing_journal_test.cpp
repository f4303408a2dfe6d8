// The journal of a final write: its record reads back only whole, sealed and self-consistent
// (a damaged one still tells its fixed part when one copy of it holds), and a recovery replays
// it only into the file it was written for, with the image it names, while every byte the
// write changes is old or new; anything else is dropped, or kept with the file refused when
// the journal is damaged beside a file that was touched or is not ours, without touching the
// file.
#include "authenticode/signing_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "authenticode/authenticode_signer.h"
#include "authenticode/journaled_update.h"
#include "authenticode_fixtures.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "platform/platform.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A file with a journal beside it as a crash before the first write into the file leaves
// them, and the file as the journal's write leaves it.
struct Pending {
    std::string Path;
    std::string Journal;
    ByteArray Old;
    ByteArray Record;
    ByteArray New;
};

Pending MakePending(const TempDir& dir, const std::string& fixture) {
    TempDir work;
    Pending p;
    p.Path = dir / fixture;
    WriteFile(p.Path, ReadFile(test::PeFixture(fixture)));
    p.Journal = SigningJournalPathOf(p.Path);
    p.Old = ReadFile(p.Path);
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    TQoAuthenticodeSigner signer;
    signer.SetReplaceExistingSignature(true);
    signer.SetOnTimestampNeeded(test::TsaHandler(work));
    EXPECT_EQ(signer.OpenFile(p.Path), 0);
    EXPECT_TRUE(signer.AddAuthenticode(acSHA256));
    EXPECT_EQ(
        signer.AddSignature("j", "https://e.com/", acSHA256, certificate.get(), true, true, true),
        0);
    signer.SetUpdateObserver([&](const TKvUpdateStep& step) {
        if (step.Kind == usWrite && step.Target == utJournal)
            p.Record.assign(step.Data.begin(), step.Data.end());
    });
    EXPECT_EQ(signer.CloseFile(true), 0);
    p.New = ReadFile(p.Path);
    // Back to the moment before the file was touched, in the same file.
    WriteFile(p.Path, p.Old);
    WriteFile(p.Journal, p.Record);
    return p;
}

TEST(SigningJournal, ReadsBackOnlyWholeSealedAndConsistent) {
    TKvSigningJournal j;
    j.Device = 0x1122334455667788;
    j.FileId = 42;
    j.OldSize = 5000;
    j.Base = 4099;
    j.HeaderOffset = 128;
    j.Delta64bit = 16;
    j.Checksum = 0xCAFEBABE;
    j.TableOffset = 4112;
    j.TableSize = 24;
    j.DigestAlgorithm = OID_SHA256;
    j.Digest = ByteArray(32, 0xD1);
    j.Tail = ByteArray(13, 0);
    const uint8_t entry[] = {24, 0, 0, 0, 0x00, 0x02, 0x02, 0x00};
    j.Tail.insert(j.Tail.end(), std::begin(entry), std::end(entry));
    j.Tail.resize(13 + 24, 0x30);
    j.TailSize = static_cast<int64_t>(j.Tail.size());
    j.OldOverlap = ByteArray(static_cast<size_t>(j.OldSize - j.Base), 0x77);
    const auto sha256 = [](ByteView bytes) {
        TQoHashFunction hash(OID_SHA256);
        hash.Update(bytes);
        return hash.Finish();
    };
    const auto reseal = [&](TKvSigningJournal& x) {
        x.TailSize = static_cast<int64_t>(x.Tail.size());
        x.TailDigest = sha256(x.Tail);
        x.OldOverlap.resize(static_cast<size_t>(std::max<int64_t>(x.OverlapEnd() - x.Base, 0)));
        x.OldOverlapDigest = sha256(x.OldOverlap);
    };
    j.OldBeyondDigest = ByteArray(32, 0xBE);
    reseal(j);
    const ByteArray record = EncodeSigningJournal(j);
    const auto back = DecodeSigningJournal(record);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(EncodeSigningJournal(*back), record);
    EXPECT_EQ(back->Device, j.Device);
    EXPECT_EQ(back->Tail, j.Tail);
    EXPECT_EQ(back->Digest, j.Digest);
    EXPECT_EQ(back->OldOverlap, j.OldOverlap);

    // Cut anywhere or changed anywhere: the seal fails, but the fixed part still reads from
    // one of its two copies, except where a cut takes the first copy too.
    const size_t fixedSize = (record.size() - 32 - 4 - 8 - j.Tail.size() - j.OldOverlap.size()) / 2;
    for (size_t length = 0; length < record.size(); ++length) {
        EXPECT_FALSE(DecodeSigningJournal(ByteView(record).first(length))) << length;
        const auto fixed = DecodeSigningJournalFixedPart(ByteView(record).first(length));
        EXPECT_EQ(fixed.has_value(), length >= fixedSize) << length;
        if (fixed) {
            EXPECT_TRUE(fixed->Tail.empty() && fixed->OldOverlap.empty());
            EXPECT_EQ(fixed->TailDigest, j.TailDigest);
        }
    }
    for (size_t at = 0; at < record.size(); ++at) {
        ByteArray changed = record;
        changed[at] ^= 0x01;
        EXPECT_FALSE(DecodeSigningJournal(changed)) << at;
        const auto fixed = DecodeSigningJournalFixedPart(changed);
        ASSERT_TRUE(fixed.has_value()) << at;
        EXPECT_EQ(fixed->OldBeyondDigest, j.OldBeyondDigest);
    }
    ByteArray both = record;
    both[20] ^= 1;
    both[record.size() - 32 - 4 - 20] ^= 1;
    EXPECT_FALSE(DecodeSigningJournalFixedPart(both));
    ByteArray longer = record;
    longer.push_back(0);
    EXPECT_FALSE(DecodeSigningJournal(longer));

    // Sealed but inconsistent: refused all the same.
    struct Case {
        const char* Name;
        std::function<void(TKvSigningJournal&)> Change;
    } cases[] = {
        {"padding not zero", [](TKvSigningJournal& x) { x.Tail[3] = 1; }},
        {"table offset not after the image",
         [](TKvSigningJournal& x) { x.TableOffset = static_cast<uint32_t>(x.Base - 5); }},
        {"table offset past the padding", [](TKvSigningJournal& x) { x.TableOffset += 16; }},
        {"table size other than the entry's", [](TKvSigningJournal& x) { x.TableSize = 32; }},
        {"entry length other than the table size", [](TKvSigningJournal& x) { x.Tail[13] = 25; }},
        {"entry of another type", [](TKvSigningJournal& x) { x.Tail[19] = 1; }},
        {"old size before the image end", [](TKvSigningJournal& x) { x.OldSize = x.Base - 1; }},
        {"header words past the image end", [](TKvSigningJournal& x) { x.HeaderOffset = 4000; }},
        {"directory shift neither 0 nor 16", [](TKvSigningJournal& x) { x.Delta64bit = 8; }},
        {"no digest", [](TKvSigningJournal& x) { x.Digest.clear(); }},
        {"no tail but a table", [](TKvSigningJournal& x) { x.Tail.clear(); }},
        {"table past 4 GiB",
         [](TKvSigningJournal& x) {
             x.Base = 0xFFFFFFF0;
             x.OldSize = x.Base;
             x.TableOffset = 0xFFFFFFF0;
             x.Tail.erase(x.Tail.begin(), x.Tail.begin() + 13);
         }},
    };
    for (const auto& c : cases) {
        TKvSigningJournal changed = j;
        c.Change(changed);
        reseal(changed);
        EXPECT_FALSE(DecodeSigningJournal(EncodeSigningJournal(changed))) << c.Name;
    }
    // Byte runs that are not what the fixed part says.
    for (const auto& change : std::vector<std::function<void(TKvSigningJournal&)>>{
             [](TKvSigningJournal& x) { x.Tail.back() ^= 1; },
             [](TKvSigningJournal& x) { x.OldOverlap[0] ^= 1; },
             [](TKvSigningJournal& x) { x.OldOverlap.push_back(0); }}) {
        TKvSigningJournal changed = j;
        change(changed);
        EXPECT_FALSE(DecodeSigningJournal(EncodeSigningJournal(changed)));
    }
    // A removal carries no tail and no table.
    TKvSigningJournal removal = j;
    removal.Tail.clear();
    removal.TableOffset = removal.TableSize = 0;
    reseal(removal);
    EXPECT_TRUE(DecodeSigningJournal(EncodeSigningJournal(removal)));

    // Named by the file's identity in one folder: every name of a file leads to one journal.
    EXPECT_EQ(SigningJournalPath(0x801, 0x2a),
              platform::JournalDirectory() + "tessary-journal-0000000000000801-000000000000002a");
}

TEST(SigningJournalRecovery, ReplaysOnlyOntoTheStateItWasWrittenFor) {
    TempDir dir;
    const Pending base = MakePending(dir, "hello64.exe");
    const std::string& path = base.Path;
    // The same image signed later by another run: what a stale journal must never replay over.
    const std::string other = dir / "other.exe";
    WriteFile(other, base.Old);
    ASSERT_EQ(test::SignPath(other, {.Description = "k", .Url = "https://e.com/"}), 0);
    const ByteArray later = ReadFile(other);
    ASSERT_EQ(later.size(), base.New.size());
    // Half of the new tail written (the header words not yet).
    const ByteArray half(
        base.New.begin(),
        base.New.begin() +
            static_cast<ptrdiff_t>(base.Old.size() + (base.New.size() - base.Old.size()) / 2));
    ByteArray halfWritten = base.Old;
    halfWritten.insert(halfWritten.end(), half.begin() + static_cast<ptrdiff_t>(base.Old.size()),
                       half.end());
    const auto damaged = [&](std::vector<size_t> offsets) {
        ByteArray record = base.Record;
        for (size_t at : offsets) record[at] ^= 0x40;
        return record;
    };
    const size_t middle = base.Record.size() / 2, end = base.Record.size() - 60;

    // Each case starts from the pending state, changes something, and recovers; the file must
    // then hold what it held before, or the new file when the write is completed.
    struct Case {
        const char* Name;
        std::function<void()> Change;
        TKvRecoveryResult Result;
        bool JournalStays;
    } cases[] = {
        {"the write as it was left", [] {}, rrCompleted, false},
        {"the write half done", [&] { WriteFile(path, halfWritten); }, rrCompleted, false},
        {"no journal", [&] { std::filesystem::remove(base.Journal); }, rrNone, false},
        {"a journal cut short (the write never began)",
         [&] { WriteFile(base.Journal, ByteView(base.Record).first(base.Record.size() / 2)); },
         rrDiscarded, false},
        {"an empty journal", [&] { WriteFile(base.Journal, {}); }, rrDiscarded, false},
        {"a journal of zeros", [&] { WriteFile(base.Journal, ByteArray(300, 0)); }, rrDiscarded,
         false},
        {"an image changed since",
         [&] {
             ByteArray changed = base.Old;
             changed[0x400] ^= 0xFF;
             WriteFile(path, changed);
         },
         rrDiscarded, false},
        {"data appended since",
         [&] {
             ByteArray longer = base.Old;
             longer.resize(base.New.size() + 1, 0x5A);
             WriteFile(path, longer);
         },
         rrDiscarded, false},
        {"a short file with the identity (one that took that of a file deleted since)",
         [&] { WriteFile(path, ByteView(base.Old).first(base.Old.size() / 2)); }, rrDiscarded,
         false},
        {"signed again since (the same image, another signature)", [&] { WriteFile(path, later); },
         rrDiscarded, false},
        {"a journal with a record sealed for another file",
         [&] {
             auto j = *DecodeSigningJournal(base.Record);
             j.FileId = ~j.FileId;
             WriteFile(base.Journal, EncodeSigningJournal(j));
         },
         rrDiscarded, false},
        {"a damaged journal, the file as before",
         [&] { WriteFile(base.Journal, damaged({middle})); }, rrDiscarded, false},
        {"a damaged journal, the file complete",
         [&] {
             WriteFile(path, base.New);
             WriteFile(base.Journal, damaged({middle}));
         },
         rrDiscarded, false},
        {"a damaged journal, the file half written",
         [&] {
             WriteFile(path, halfWritten);
             WriteFile(base.Journal, damaged({middle}));
         },
         rrFailed, true},
        {"a journal damaged in both fixed parts, the file half written",
         [&] {
             WriteFile(path, halfWritten);
             WriteFile(base.Journal, damaged({20, end}));
         },
         rrFailed, true},
        {"a damaged journal, the file signed again since",
         [&] {
             WriteFile(path, later);
             WriteFile(base.Journal, damaged({middle}));
         },
         rrFailed, true},
        {"a link at the journal's name (not ours)",
         [&] {
             std::filesystem::remove(base.Journal);
             WriteFile(path + ".elsewhere", base.Record);
             std::filesystem::create_symlink(path + ".elsewhere", base.Journal);
         },
         rrFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(base.Journal);
        WriteFile(path, base.Old);
        WriteFile(base.Journal, base.Record);
        c.Change();
        const ByteArray before = ReadFile(path);
        const TKvRecovery recovery = RecoverTableUpdate(path);
        EXPECT_EQ(recovery.Result, c.Result) << recovery.Detail;
        if (c.Result == rrFailed || c.Result == rrDiscarded) {
            EXPECT_FALSE(recovery.Detail.empty());
        }
        EXPECT_EQ(
            std::filesystem::is_symlink(base.Journal) || std::filesystem::exists(base.Journal),
            c.JournalStays);
        EXPECT_EQ(ReadFile(path), c.Result == rrCompleted ? base.New : before);
        // A journal that stays keeps the file from being signed over what it holds.
        if (c.JournalStays) {
            EXPECT_NE(test::SignPath(path, {.Replace = true}), 0);
            EXPECT_EQ(ReadFile(path), before);
        }
        std::filesystem::remove(base.Journal);
    }
    // The link's target was never written to nor removed.
    EXPECT_EQ(ReadFile(path + ".elsewhere"), base.Record);

    // A file another run holds open for writing: its journal is left alone.
    WriteFile(path, base.Old);
    WriteFile(base.Journal, base.Record);
    {
        auto holder = platform::OpenFileStream(path, platform::fmOpenReadWrite);
        EXPECT_EQ(RecoverTableUpdate(path).Result, rrBusy);
        EXPECT_TRUE(std::filesystem::exists(base.Journal));
    }
    // A journal of another user, where the file is not that user's: left alone, with a reason.
    if (::geteuid() == 0 && ::chown(base.Journal.c_str(), 65534, 65534) == 0) {
        const TKvRecovery recovery = RecoverTableUpdate(path);
        EXPECT_EQ(recovery.Result, rrFailed);
        EXPECT_NE(recovery.Detail.find("belongs to another user"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(base.Journal));
        EXPECT_EQ(ReadFile(path), base.Old);
        ASSERT_EQ(::chown(base.Journal.c_str(), 0, 0), 0);
    }
    // The next signing run completes the write first.
    EXPECT_EQ(test::SignPath(path, {.Replace = true}), 0);
    EXPECT_FALSE(std::filesystem::exists(base.Journal));
    int exitCode = -1;
    test::Inspect(path, &exitCode);
    EXPECT_EQ(exitCode, 0);

    // A file replaced at its path has another identity, so another journal: the old one is not
    // even looked at.
    WriteFile(path, base.Old);
    WriteFile(base.Journal, base.Record);
    WriteFile(path + ".copy", base.Old);
    std::filesystem::rename(path + ".copy", path);
    EXPECT_EQ(RecoverTableUpdate(path).Result, rrNone);
    EXPECT_EQ(ReadFile(path), base.Old);
    std::filesystem::remove(base.Journal);
}

// Every name of the file leads to its journal: an interrupted write left through one name is
// completed through a hard link or a symbolic link, and a journal left alone is refused through
// each of them.
TEST(SigningJournalRecovery, EveryNameOfTheFileFindsItsJournal) {
    TempDir dir;
    const Pending p = MakePending(dir, "library64.dll");
    const std::string hardLink = dir / "hard-link.dll";
    const std::string symbolic = dir / "symbolic.dll";
    std::filesystem::create_hard_link(p.Path, hardLink);
    std::filesystem::create_symlink(p.Path, symbolic);
    for (const std::string& name : {hardLink, symbolic}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SigningJournalPathOf(name), p.Journal);
        WriteFile(p.Path, p.Old);
        WriteFile(p.Journal, p.Record);
        EXPECT_EQ(RecoverTableUpdate(name).Result, rrCompleted);
        EXPECT_EQ(ReadFile(p.Path), p.New);
        EXPECT_FALSE(std::filesystem::exists(p.Journal));
    }
}

// TessaryInspect says what it did before it reports on the file.
TEST(SigningJournalRecovery, InspectReportsTheRecovery) {
    TempDir dir;
    const Pending p = MakePending(dir, "library64.dll");
    int exitCode = -1;
    std::string out = test::Inspect(p.Path, &exitCode);
    EXPECT_EQ(out.rfind("recovery: an interrupted signing was completed\nsignatures: 1\n", 0), 0u)
        << out;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadFile(p.Path), p.New);

    WriteFile(p.Path, p.Old);
    WriteFile(p.Journal, ByteView(p.Record).first(p.Record.size() / 2));
    out = test::Run(test::ShellQuote(test::TessaryInspectPath()) + " checksum " +
                    test::ShellQuote(p.Path))
              .Out;
    EXPECT_EQ(out.rfind("recovery: a journal was removed: the journal is incomplete", 0), 0u)
        << out;
    EXPECT_EQ(ReadFile(p.Path), p.Old);
}

}  // namespace
}  // namespace tessary
