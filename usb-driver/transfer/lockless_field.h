// A member that code at PASSIVE_LEVEL and at DISPATCH_LEVEL shares without a lock, always loaded and
// stored whole. Plain reads and writes are relaxed. A request crosses as a value and a flag: the
// writer stores the value, then raises the flag with Publish (release); the reader sees the flag
// with Acquire or Take (acquire), after which the value stored before it is visible too.
#pragma once

#include <atomic>

template <class T>
class LocklessField {
  public:
    static_assert(std::atomic<T>::is_always_lock_free, "a lockless field must never take a lock");

    constexpr LocklessField() = default;
    LocklessField(const LocklessField&) = delete;
    LocklessField& operator=(const LocklessField&) = delete;

    operator T() const { return value_.load(std::memory_order_relaxed); }
    LocklessField& operator=(T value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

    void Publish(T value) { value_.store(value, std::memory_order_release); }
    T Acquire() const { return value_.load(std::memory_order_acquire); }
    // Reads and clears the flag in one step, so that a flag raised meanwhile is not lost.
    T Take() { return value_.exchange(T{}, std::memory_order_acq_rel); }

  private:
    std::atomic<T> value_{};
};
