// Fuzz target for the reader of final-write journals (files found beside a file to sign, which
// anyone who can write to the folder may have put there). Invariants that must hold for any
// input abort when broken: a journal that reads encodes back to the same bytes, and what it
// describes is one consistent write (the tail is zero padding and one entry of the table size,
// below 4 GiB, after the header words it changes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "authenticode/signing_journal.h"

namespace {

using namespace tessary;

#define Check(condition)                                                     \
    do {                                                                     \
        if (!(condition)) {                                                  \
            std::fprintf(stderr, "invariant broken at line %d\n", __LINE__); \
            std::abort();                                                    \
        }                                                                    \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    const auto journal = DecodeSigningJournal(input);
    if (!journal) return 0;
    Check(EncodeSigningJournal(*journal) == ByteArray(input.begin(), input.end()));
    Check(journal->OldSize >= journal->Base);
    Check(int64_t{journal->HeaderOffset} + 160 + journal->Delta64bit <= journal->Base);
    Check(journal->Tail.size() <= kMaxJournalTail);
    if (journal->Tail.empty()) {
        Check(journal->TableOffset == 0 && journal->TableSize == 0);
    } else {
        const int64_t padding = int64_t{journal->TableOffset} - journal->Base;
        Check(padding >= 0 && padding < 16);
        Check(journal->Tail.size() == static_cast<size_t>(padding) + journal->TableSize);
        Check(int64_t{journal->TableOffset} + journal->TableSize <= 0xFFFFFFFF);
    }
    return 0;
}
