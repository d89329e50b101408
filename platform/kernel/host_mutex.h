// A host mutex for the platform's own bookkeeping. In the deterministic schedule a thread that holds
// one never hands its turn on, so the next thread cannot block on it in the host while holding the turn.
#pragma once

#include <mutex>

#include "platform/kernel/thread_safety.h"

namespace plat {

// Host mutexes the calling thread holds.
int& HostLocksHeld();

class CAPABILITY("mutex") HostMutex {
  public:
    void lock() ACQUIRE() {
        mutex_.lock();
        ++HostLocksHeld();
    }
    bool try_lock() TRY_ACQUIRE(true) {
        if (!mutex_.try_lock()) return false;
        ++HostLocksHeld();
        return true;
    }
    void unlock() RELEASE() {
        --HostLocksHeld();
        mutex_.unlock();
    }

  private:
    std::mutex mutex_;
};

}  // namespace plat
