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

// An entry of a kind that owns a buffer is served again from storage a log no longer uses, cleared by
// its ClearKeepingRoom() so that it reads as a new one with the buffer's room kept: a device plugged in
// anew then records its transfers without an allocation for each. Other entries are made anew.
template <typename T>
concept KeepsRoom = requires(T& entry) {
    entry.ClearKeepingRoom();
};

// An entry made new but for the room of its buffer: every other field starts as a new entry's does,
// so a field added later cannot carry the last device's value into a new log.
template <typename T, typename Buffer>
void ClearKeepingRoomOf(T& entry, Buffer T::*buffer) {
    Buffer room = std::move(entry.*buffer);
    room.clear();
    entry = T{};
    entry.*buffer = std::move(room);
}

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
        if constexpr (!KeepsRoom<T>) storage.clear();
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
        if (used_ < limit_) {
            const size_t start = used_;
            const size_t room = std::min(count, limit_ - start);
            // Small entries get their whole room at once: a model's monitor fills within its first
            // second, and growing it step by step would copy it again and again.
            if (entries_.capacity() == 0) entries_ = LogStorage<T>::Take();
            if constexpr (KeepsRoom<T>)
                for (size_t i = start; i < std::min(entries_.size(), start + room); ++i)
                    entries_[i].ClearKeepingRoom();
            if (start + room > entries_.size()) {
                if (start + room > entries_.capacity())
                    entries_.reserve(
                        std::min(limit_, std::max({2 * entries_.capacity(), kFirstRoom, start + room})));
                entries_.resize(start + room);
            }
            used_ = start + room;
            total_ += room;
            return std::span<T>(entries_.data() + start, room);
        }
        if (used_ == 0) {
            ++total_;
            return std::span<T>(&spare_, 1);
        }
        const size_t start = oldest_;
        const size_t room = std::min(count, used_ - start);
        oldest_ = start + room == used_ ? 0 : start + room;
        total_ += room;
        return std::span<T>(entries_.data() + start, room);
    }
    // Entries that own a buffer and are dropped stay behind the ones kept, as room for new ones.
    void SetLimit(size_t limit) {
        Straighten();
        if (used_ > limit) {
            std::rotate(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(used_ - limit),
                        entries_.begin() + static_cast<ptrdiff_t>(used_));
            used_ = limit;
        }
        if constexpr (!KeepsRoom<T>) entries_.resize(used_);
        limit_ = limit;
    }
    void Clear() {
        if constexpr (!KeepsRoom<T>) entries_.clear();
        used_ = 0;
        oldest_ = 0;
    }
    std::vector<T> Entries() const {
        std::vector<T> out;
        out.reserve(used_);
        out.insert(out.end(), entries_.begin() + static_cast<ptrdiff_t>(oldest_),
                   entries_.begin() + static_cast<ptrdiff_t>(used_));
        out.insert(out.end(), entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(oldest_));
        return out;
    }
    size_t Size() const { return used_; }
    uint64_t Total() const { return total_; }

  private:
    static constexpr size_t kFirstRoom = std::max<size_t>(1, (512 * 1024) / sizeof(T));

    void Straighten() {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(oldest_),
                    entries_.begin() + static_cast<ptrdiff_t>(used_));
        oldest_ = 0;
    }

    size_t limit_;
    // The first used_ are the log's, oldest_ first, then around to used_; the rest (KeepsRoom only) are
    // entries that went, by Clear, SetLimit or with the log that had the storage before.
    std::vector<T> entries_;
    size_t used_ = 0;
    size_t oldest_ = 0;
    uint64_t total_ = 0;
    T spare_{};
};

}  // namespace sim
