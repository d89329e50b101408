// A record of what a device saw, in order, keeping the newest entries up to a limit so that a long run
// cannot grow without bound. The total counts every entry ever added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/kernel/host_mutex.h"

namespace sim {

// The storage of logs that went, for the next log of their kind: a device plugged in anew then records
// into memory already in use rather than into a fresh mapping of its first room. A few are kept, as
// many as a machine has devices.
template <typename T>
class LogStorage {
  public:
    static std::vector<T> Take() {
        std::lock_guard<plat::HostMutex> guard(lock_);
        std::vector<T> storage;
        for (std::vector<T>& spare : spares_)
            if (spare.capacity() > storage.capacity()) std::swap(storage, spare);
        return storage;
    }
    static void Give(std::vector<T>&& storage) {
        storage.clear();
        std::lock_guard<plat::HostMutex> guard(lock_);
        for (std::vector<T>& spare : spares_)
            if (spare.capacity() < storage.capacity()) std::swap(storage, spare);
    }

  private:
    static constexpr size_t kSpares = 2;
    static inline plat::HostMutex lock_;
    static inline std::vector<T> spares_[kSpares];
};

// The entries are a ring: once the limit is reached a new entry takes the oldest one's place, and its
// storage, so that a record written every frame costs no allocation in a long run.
template <typename T>
class BoundedLog {
  public:
    explicit BoundedLog(size_t limit) : limit_(limit) {}
    ~BoundedLog() { LogStorage<T>::Give(std::move(entries_)); }
    BoundedLog(const BoundedLog&) = delete;
    BoundedLog& operator=(const BoundedLog&) = delete;

    void Add(T entry) { Next() = std::move(entry); }
    // The place of a new entry, for the caller to fill in: once the log is full, the oldest entry with
    // whatever it held (with no room at all, a spare that no one reads).
    T& Next() { return NextRun(1).front(); }
    // The places of up to count new entries in a row, as that many calls of Next would give them; fewer
    // where the ring wraps (the caller asks again for the rest), and never none.
    std::span<T> NextRun(size_t count) {
        if (count == 0) return {};
        if (entries_.size() < limit_) {
            const size_t start = entries_.size();
            const size_t room = std::min(count, limit_ - start);
            // Small entries get their whole room at once: a model's monitor fills within its first
            // second, and growing it step by step would copy it again and again.
            if (entries_.capacity() == 0) entries_ = LogStorage<T>::Take();
            if (start + room > entries_.capacity())
                entries_.reserve(
                    std::min(limit_, std::max({2 * entries_.capacity(), kFirstRoom, start + room})));
            entries_.resize(start + room);
            total_ += room;
            return std::span<T>(entries_.data() + start, room);
        }
        if (entries_.empty()) {
            ++total_;
            return std::span<T>(&spare_, 1);
        }
        const size_t start = oldest_;
        const size_t room = std::min(count, entries_.size() - start);
        oldest_ = start + room == entries_.size() ? 0 : start + room;
        total_ += room;
        return std::span<T>(entries_.data() + start, room);
    }
    void SetLimit(size_t limit) {
        Straighten();
        if (entries_.size() > limit)
            entries_.erase(entries_.begin(), entries_.end() - static_cast<ptrdiff_t>(limit));
        limit_ = limit;
    }
    void Clear() {
        entries_.clear();
        oldest_ = 0;
    }
    std::vector<T> Entries() const {
        std::vector<T> out;
        out.reserve(entries_.size());
        out.insert(out.end(), entries_.begin() + static_cast<ptrdiff_t>(oldest_), entries_.end());
        out.insert(out.end(), entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(oldest_));
        return out;
    }
    size_t Size() const { return entries_.size(); }
    uint64_t Total() const { return total_; }

  private:
    static constexpr size_t kFirstRoom = std::max<size_t>(1, (512 * 1024) / sizeof(T));

    void Straighten() {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(oldest_), entries_.end());
        oldest_ = 0;
    }

    size_t limit_;
    std::vector<T> entries_;  // oldest_ first, then around the end
    size_t oldest_ = 0;
    uint64_t total_ = 0;
    T spare_{};
};

}  // namespace sim
