// The derivations a PFX load starts ahead: taken by name, raised where taken, computed in place
// when never started, started once per name, and waited for when never taken.
#include "pki/pkcs12/derivations_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tessary {
namespace {

TEST(DerivationsAhead, TakesByNameRaisesWhereTakenAndDerivesInPlaceWhatNeverStarted) {
    std::atomic<int> runs{0};
    const auto value = [&runs](uint8_t byte) {
        return [&runs, byte] {
            ++runs;
            return ByteArray{byte, byte};
        };
    };
    {
        TKvDerivationsAhead ahead;
        ahead.Start("key", value(1));
        ahead.Start("key", value(9));  // the same parameters run once
        ahead.Start("fails", []() -> ByteArray { throw std::runtime_error("bad parameters"); });
        ahead.Start("untaken", value(3));
        EXPECT_EQ(ahead.Running(), 3U);

        EXPECT_EQ(ahead.Take("key", value(7)).ToByteArray(), (ByteArray{1, 1}));
        // Taken once: the next ask for the same name derives again, here.
        EXPECT_EQ(ahead.Take("key", value(7)).ToByteArray(), (ByteArray{7, 7}));
        EXPECT_EQ(ahead.Take("never started", value(5)).ToByteArray(), (ByteArray{5, 5}));
        EXPECT_THROW(ahead.Take("fails", value(6)), std::runtime_error);
        EXPECT_EQ(ahead.Running(), 1U);
    }
    // "untaken" was waited for by the destructor.
    EXPECT_EQ(runs.load(), 4);
}

}  // namespace
}  // namespace tessary
