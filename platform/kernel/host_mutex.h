// A host mutex for the platform's own bookkeeping. In the deterministic schedule a thread that holds
// one never hands its turn on, so the next thread cannot block on it in the host while holding the turn.
#pragma once

#include <mutex>

namespace plat {

// Host mutexes the calling thread holds.
int& HostLocksHeld();

class HostMutex {
  public:
    void lock() {
        mutex_.lock();
        ++HostLocksHeld();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        ++HostLocksHeld();
        return true;
    }
    void unlock() {
        --HostLocksHeld();
        mutex_.unlock();
    }

  private:
    std::mutex mutex_;
};

}  // namespace plat
