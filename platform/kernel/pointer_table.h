// A table keyed by address, for the kernel's bookkeeping of live blocks and requests: open addressing in
// one array, so that adding and removing an entry allocates nothing once the table has grown to the
// machine's working set. Not thread-safe; its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace plat {

template <typename Value>
class PointerTable {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    Value* Find(const void* key) {
        if (count_ == 0) return nullptr;
        for (size_t i = Home(key);; i = Next(i)) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }

    // The entry for a key not in the table (a null key is never stored). May throw std::bad_alloc
    // while growing; the table is unchanged then.
    Value& Insert(const void* key, Value value) {
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        size_t i = Home(key);
        while (slots_[i].key) i = Next(i);
        slots_[i].key = key;
        slots_[i].value = std::move(value);
        ++count_;
        return slots_[i].value;
    }

    // Takes the entry out (its value moved to *out when given); false when the key is not there.
    bool Erase(const void* key, Value* out = nullptr) {
        if (count_ == 0) return false;
        size_t i = Home(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key) return false;
            i = Next(i);
        }
        if (out) *out = std::move(slots_[i].value);
        // Backward shift: entries after the hole that may move into it do, so no probe chain breaks.
        for (size_t j = Next(i);; j = Next(j)) {
            if (!slots_[j].key) break;
            const size_t home = Home(slots_[j].key);
            if (((j - home) & Mask()) >= ((j - i) & Mask())) {
                slots_[i] = std::move(slots_[j]);
                i = j;
            }
        }
        slots_[i] = Slot{};
        --count_;
        return true;
    }

    template <typename Fn>
    void ForEach(Fn fn) {
        for (Slot& slot : slots_)
            if (slot.key) fn(slot.key, slot.value);
    }

    void clear() {
        for (Slot& slot : slots_) slot = Slot{};
        count_ = 0;
    }

  private:
    struct Slot {
        const void* key = nullptr;
        Value value{};
    };

    size_t Mask() const { return slots_.size() - 1; }
    size_t Next(size_t i) const { return (i + 1) & Mask(); }
    size_t Home(const void* key) const {
        // Fibonacci hashing of the address: blocks are 16-byte aligned, so the low bits say little.
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(bits >> 32) & Mask();
    }

    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        for (Slot& slot : old)
            if (slot.key) {
                size_t i = Home(slot.key);
                while (slots_[i].key) i = Next(i);
                slots_[i] = std::move(slot);
                ++count_;
            }
    }

    std::vector<Slot> slots_;  // a power of two long, at most three quarters full
    size_t count_ = 0;
};

}  // namespace plat
