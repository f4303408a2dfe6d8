// An ordered list of object references that owns them unless told otherwise: an owning list
// frees an object when it is deleted or removed from the list, or when the list is cleared or
// destroyed. Extract hands an object back without freeing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "util/errors.h"

namespace tessary {

template <class T>
class TKvObjectList {
  public:
    explicit TKvObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
    TKvObjectList(const TKvObjectList&) = delete;
    TKvObjectList& operator=(const TKvObjectList&) = delete;
    ~TKvObjectList() { Clear(); }

    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }

    // Adds an object; an owning list takes ownership of it.
    int32_t Add(T* object) {
        FItems.push_back(object);
        return Count() - 1;
    }
    int32_t Add(std::unique_ptr<T> object) { return Add(object.release()); }
    void Insert(int32_t index, T* object) {
        if (index < 0 || index > Count()) throw EKorvaneError(0, "Array index is out of bounds");
        FItems.insert(FItems.begin() + index, object);
    }
    int32_t IndexOf(const T* object) const noexcept {
        const auto it = std::find(FItems.begin(), FItems.end(), object);
        return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
    }
    T* GetItem(int32_t index) const {
        CheckIndex(index);
        return FItems[static_cast<size_t>(index)];
    }
    // Replaces the reference; an owning list frees the object it held.
    void SetItem(int32_t index, T* object) {
        CheckIndex(index);
        T*& slot = FItems[static_cast<size_t>(index)];
        if (slot != object && FOwnsObjects) delete slot;
        slot = object;
    }
    T* operator[](int32_t index) const { return GetItem(index); }
    // Deletes the entry at index (freeing the object in an owning list).
    void Delete(int32_t index) {
        CheckIndex(index);
        T* object = FItems[static_cast<size_t>(index)];
        FItems.erase(FItems.begin() + index);
        if (FOwnsObjects) delete object;
    }
    // Returns the index the object had, or -1.
    int32_t Remove(const T* object) {
        const int32_t index = IndexOf(object);
        if (index >= 0) Delete(index);
        return index;
    }
    // Removes the object without freeing it; nullptr when it is not in the list.
    T* Extract(const T* object) {
        const int32_t index = IndexOf(object);
        if (index < 0) return nullptr;
        T* found = FItems[static_cast<size_t>(index)];
        FItems.erase(FItems.begin() + index);
        return found;
    }
    void Clear() noexcept {
        std::vector<T*> items;
        items.swap(FItems);
        if (FOwnsObjects)
            for (T* object : items) delete object;
    }
    // First index from startAt whose item is a U (exact: of class U itself), else -1.
    template <class U>
    int32_t FindInstanceOf(bool exact, int32_t startAt = 0) const {
        for (int32_t i = std::max(startAt, 0); i < Count(); ++i) {
            T* item = FItems[static_cast<size_t>(i)];
            if (!item) continue;
            if (exact ? typeid(*item) == typeid(U) : dynamic_cast<U*>(item) != nullptr) return i;
        }
        return -1;
    }

    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

  private:
    void CheckIndex(int32_t index) const {
        if (index < 0 || index >= Count()) throw EKorvaneError(0, "Array index is out of bounds");
    }

    bool FOwnsObjects;
    std::vector<T*> FItems;
};

}  // namespace tessary
