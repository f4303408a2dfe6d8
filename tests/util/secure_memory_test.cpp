// The wiping allocator under SecureBytes and the password strings: every block they give back
// to the heap, through growth or destruction, holds no byte of the secret any more.
#include "util/secure_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace tessary {
namespace {

// What the free hook saw: how many blocks came back and how many still held a non-zero byte.
struct FreedBlocks {
    size_t Count = 0;
    size_t Dirty = 0;
};
FreedBlocks gFreed;

void RecordFreedBlock(const void* block, size_t size) noexcept {
    ++gFreed.Count;
    const auto* bytes = static_cast<const uint8_t*>(block);
    if (std::any_of(bytes, bytes + size, [](uint8_t b) { return b != 0; })) ++gFreed.Dirty;
}

// Installs the hook for one test and takes it away again, whatever the test does.
class WatchedFrees : public ::testing::Test {
  protected:
    void SetUp() override {
        gFreed = {};
        SetSecureFreeHook(&RecordFreedBlock);
    }
    void TearDown() override { SetSecureFreeHook(nullptr); }
};

constexpr std::string_view kSecret = "correct horse battery staple, 42 times over";

TEST_F(WatchedFrees, GrownSecureBytesFreeOnlyWipedBlocks) {
    {
        SecureBytes bytes;
        const ByteView secret(reinterpret_cast<const uint8_t*>(kSecret.data()), kSecret.size());
        for (int i = 0; i < 40; ++i) bytes.Append(secret);  // grows through many reallocations
        bytes.resize(bytes.size() * 3);
        SecureBytes copy = bytes;
        copy = SecureBytes(ByteArray(secret.begin(), secret.end()));
        ASSERT_EQ(copy.size(), kSecret.size());
    }
    EXPECT_GE(gFreed.Count, 5u);
    EXPECT_EQ(gFreed.Dirty, 0u);
}

TEST_F(WatchedFrees, GrownPasswordStringsFreeOnlyWipedBlocks) {
    {
        SecureString password;
        for (char c : kSecret) password.push_back(c);  // grows from the inline buffer upwards
        for (int i = 0; i < 20; ++i) password += kSecret;
        SecureU16String wide = SecureUtf8ToUtf16(password);
        for (int i = 0; i < 10; ++i) wide += wide.substr(0, 40);
        const SecureString back = SecureUtf16ToUtf8(wide);
        ASSERT_EQ(std::string_view(back).substr(0, kSecret.size()), kSecret);
        password.shrink_to_fit();
        password.clear();
        password.shrink_to_fit();
    }
    EXPECT_GE(gFreed.Count, 5u);
    EXPECT_EQ(gFreed.Dirty, 0u);
}

// Storage for one object whose bytes are read after its destructor ran.
template <class T>
struct Slot {
    alignas(T) unsigned char Bytes[sizeof(T)];
    bool Holds(std::string_view text) const {
        return std::search(Bytes, Bytes + sizeof(T), text.begin(), text.end()) != Bytes + sizeof(T);
    }
};

TEST(SecureString, ShortTextInsideTheObjectIsWipedOnDestruction) {
    // Short texts never reach the allocator: the destructor wipes the object's own buffer.
    constexpr std::string_view kShort = "pw:Tk9";
    Slot<SecureString> slot;
    auto* text = std::construct_at(reinterpret_cast<SecureString*>(slot.Bytes), kShort);
    ASSERT_TRUE(slot.Holds(kShort)) << "the text is expected inside the object";
    std::destroy_at(text);
    EXPECT_FALSE(slot.Holds(kShort));

    // A moved-from short text keeps its characters inline until its own destructor runs.
    Slot<SecureString> from;
    auto* source = std::construct_at(reinterpret_cast<SecureString*>(from.Bytes), kShort);
    SecureString target = std::move(*source);
    std::destroy_at(source);
    EXPECT_FALSE(from.Holds(kShort.substr(1)));
    EXPECT_EQ(target, kShort);
}

TEST(SecureString, Wipe) {
    SecureString text(kSecret);
    const char* data = text.data();
    text.Wipe();
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(std::all_of(data, data + kSecret.size(), [](char c) { return c == 0; }));
}

TEST(SecureBytes, TakingOverAByteArrayWipesTheSource) {
    ByteArray plain(kSecret.begin(), kSecret.end());
    const uint8_t* old = plain.data();
    const size_t size = plain.size();
    const SecureBytes secure(std::move(plain));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(secure.data()), secure.size()),
              kSecret);
    EXPECT_TRUE(plain.empty());
    // The source keeps its buffer (cleared, not freed), so the zeros can be looked at.
    ASSERT_EQ(plain.data(), old);
    EXPECT_TRUE(std::all_of(old, old + size, [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tessary
