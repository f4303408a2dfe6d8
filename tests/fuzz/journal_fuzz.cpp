// Fuzz target for the reader of final-write journals (files found in the journal folder under
// the name of a file to sign, which anyone who can write there may have put there). Invariants
// that must hold for any input abort when broken: a journal that reads encodes back to the same
// bytes, its fixed part reads on its own to the same fields, and what it describes is one
// consistent write (the tail is zero padding and one entry of the table size, below 4 GiB,
// after the header words it changes, with the old bytes it covers); a fixed part read from a
// damaged record is consistent in the same way.
#include <cstdint>

#include "authenticode/signing_journal.h"
#include "fuzz_check.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    const auto fixed = DecodeSigningJournalFixedPart(input);
    if (fixed) {
        FUZZ_CHECK(fixed->Tail.empty() && fixed->OldOverlap.empty());
        FUZZ_CHECK(fixed->OldSize >= fixed->Base);
        FUZZ_CHECK(fixed->TailSize >= 0 &&
                   fixed->TailSize <= static_cast<int64_t>(kMaxJournalTail));
        FUZZ_CHECK(fixed->TailSize != 0 || (fixed->TableOffset == 0 && fixed->TableSize == 0));
    }
    const auto journal = DecodeSigningJournal(input);
    if (!journal) return 0;
    FUZZ_CHECK(fixed && fixed->Device == journal->Device && fixed->FileId == journal->FileId &&
               fixed->TailDigest == journal->TailDigest &&
               fixed->OldBeyondDigest == journal->OldBeyondDigest);
    FUZZ_CHECK(EncodeSigningJournal(*journal) == ByteArray(input.begin(), input.end()));
    FUZZ_CHECK(static_cast<int64_t>(journal->Tail.size()) == journal->TailSize);
    FUZZ_CHECK(static_cast<int64_t>(journal->OldOverlap.size()) ==
               journal->OverlapEnd() - journal->Base);
    FUZZ_CHECK(journal->OldSize >= journal->Base);
    FUZZ_CHECK(int64_t{journal->HeaderOffset} + 160 + journal->Delta64bit <= journal->Base);
    FUZZ_CHECK(journal->Tail.size() <= kMaxJournalTail);
    if (journal->Tail.empty()) {
        FUZZ_CHECK(journal->TableOffset == 0 && journal->TableSize == 0);
    } else {
        const int64_t padding = int64_t{journal->TableOffset} - journal->Base;
        FUZZ_CHECK(padding >= 0 && padding < 16);
        FUZZ_CHECK(journal->Tail.size() == static_cast<size_t>(padding) + journal->TableSize);
        FUZZ_CHECK(int64_t{journal->TableOffset} + journal->TableSize <= 0xFFFFFFFF);
    }
    return 0;
}
