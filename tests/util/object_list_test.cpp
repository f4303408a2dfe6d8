#include "util/object_list.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

struct Base {
    explicit Base(int* freed) : Freed(freed) {}
    virtual ~Base() { ++*Freed; }
    int* Freed;
};
struct Derived : Base {
    using Base::Base;
};

TEST(ObjectList, OwnershipExtractAndFind) {
    int freed = 0;
    {
        TKvObjectList<Base> list;
        Base* a = new Base(&freed);
        Derived* b = new Derived(&freed);
        list.Add(a);
        list.Add(std::unique_ptr<Base>(b));
        list.Add(nullptr);
        EXPECT_EQ(list.FindInstanceOf<Derived>(false), 1);
        EXPECT_EQ(list.FindInstanceOf<Base>(true), 0);
        EXPECT_EQ(list.FindInstanceOf<Base>(true, 1), -1);
        EXPECT_EQ(list.FindInstanceOf<Base>(false, 5), -1);
        std::unique_ptr<Base> back(list.Extract(a));
        EXPECT_EQ(back.get(), a);
        EXPECT_EQ(list.Extract(a), nullptr);
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(list.Remove(b), 0);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(list.Remove(b), -1);
        EXPECT_THROW(list.GetItem(1), EKorvaneError);
        list.Add(new Base(&freed));
    }
    EXPECT_EQ(freed, 3);  // the extracted one, the removed one, and the one the list held

    Base kept(&freed);
    {
        TKvObjectList<Base> borrowed(false);
        borrowed.Add(&kept);
        borrowed.Delete(0);
        borrowed.Add(&kept);
    }
    EXPECT_EQ(freed, 3);
}

}  // namespace
}  // namespace tessary
