// A record of what a device saw, in order, keeping the newest entries up to a limit so that a long run
// cannot grow without bound. The total counts every entry ever added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

template <typename T>
class BoundedLog {
  public:
    explicit BoundedLog(size_t limit) : limit_(limit) {}

    void Add(T entry) {
        entries_.push_back(std::move(entry));
        ++total_;
        while (entries_.size() > limit_) entries_.pop_front();
    }
    void SetLimit(size_t limit) {
        limit_ = limit;
        while (entries_.size() > limit_) entries_.pop_front();
    }
    void Clear() { entries_.clear(); }
    std::vector<T> Entries() const { return {entries_.begin(), entries_.end()}; }
    size_t Size() const { return entries_.size(); }
    uint64_t Total() const { return total_; }

  private:
    size_t limit_;
    std::deque<T> entries_;
    uint64_t total_ = 0;
};

}  // namespace sim
