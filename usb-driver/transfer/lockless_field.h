// A member that code at PASSIVE_LEVEL and at DISPATCH_LEVEL shares without a lock, always loaded and
// stored whole: the driver's one form for state shared across IRQLs. The type says it, so no plain
// access can slip in beside the atomic ones. Plain reads and writes are relaxed. A request crosses as
// a value and a flag: the writer stores the value, then raises the flag with Publish (release); the
// reader sees the flag with Acquire or Take (acquire), after which the value stored before it is
// visible too. Counters and words that several sides race for use the Interlocked forms, each one
// locked step with a full barrier as the Interlocked calls are.
#pragma once

#include <atomic>

template <class T>
class LocklessField {
  public:
    static_assert(std::atomic<T>::is_always_lock_free, "a lockless field must never take a lock");

    constexpr LocklessField() = default;
    constexpr explicit LocklessField(T value) : value_(value) {}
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

    // Increment and Decrement return the new value, Exchange and CompareExchange the one before.
    T Read() const { return value_.load(std::memory_order_seq_cst); }
    T Increment() { return value_.fetch_add(1) + 1; }
    T Decrement() { return value_.fetch_sub(1) - 1; }
    T Exchange(T value) { return value_.exchange(value); }
    T CompareExchange(T exchange, T comparand) {
        value_.compare_exchange_strong(comparand, exchange);
        return comparand;
    }

  private:
    std::atomic<T> value_{};
};
