/*
 * Keeps a list of driver routines and calls them as processes are made and end. Both forms of
 * registration go through SetRoutine and both kinds of event through CallEach, with g_lock
 * guarding the list and the call counts. CallEach raises the count of each entry under the lock,
 * runs the routines without it and lowers each count after its call. A removal marks its entry,
 * then sleeps in 1 ms steps until the count is zero, and only then frees it.
 */
#include "platform/kernel/process_notify.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/no_throw.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr size_t kMaxRoutines = 64;

struct NotifyEntry {
    PCREATE_PROCESS_NOTIFY_ROUTINE routine;
    PCREATE_PROCESS_NOTIFY_ROUTINE_EX routineEx;
    ULONG calls;  // under way; a removal waits for them
    // Set when a removal begins; from then on lookups and new rounds of calls pass the entry over,
    // though it stays listed until its calls end.
    bool removed;
};

plat::HostMutex g_lock;
// Pointers, so that an entry keeps its address while the vector grows and a round of calls or a
// waiting removal refers to it.
std::vector<NotifyEntry*> g_entries;  // in the order registered

const void* Code(const NotifyEntry& entry) {
    return entry.routine ? reinterpret_cast<const void*>(entry.routine)
                         : reinterpret_cast<const void*>(entry.routineEx);
}

// Exactly one of the two pointers is set by the public callers; comparing both keeps the plain and
// the extended registrations apart.
NTSTATUS SetRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, PCREATE_PROCESS_NOTIFY_ROUTINE_EX routineEx,
                    BOOLEAN remove) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        plat::VerifierReport("PsSetCreateProcessNotifyRoutine at IRQL %u", KeGetCurrentIrql());
    if (!routine && !routineEx) return STATUS_INVALID_PARAMETER;
    return plat::NoThrow([&]() -> NTSTATUS {
        std::unique_lock<plat::HostMutex> lock(g_lock);
        auto it = std::find_if(g_entries.begin(), g_entries.end(), [&](const NotifyEntry* e) {
            return !e->removed && e->routine == routine && e->routineEx == routineEx;
        });
        if (!remove) {
            // An entry still waiting to be removed does not count as a duplicate, but it does take
            // one of the 64 places.
            if (it != g_entries.end() || g_entries.size() >= kMaxRoutines) return STATUS_INVALID_PARAMETER;
            // Room is made first, so push_back cannot throw and leak the new entry.
            g_entries.reserve(g_entries.size() + 1);
            g_entries.push_back(new NotifyEntry{routine, routineEx, 0, false});
            return STATUS_SUCCESS;
        }
        if (it == g_entries.end()) return STATUS_PROCEDURE_NOT_FOUND;
        NotifyEntry* entry = *it;
        entry->removed = true;
        while (entry->calls) {
            lock.unlock();
            LARGE_INTEGER interval;
            interval.QuadPart = -10000;  // 1 ms
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            lock.lock();
        }
        // The position is looked up again, since the list may have changed while the lock was
        // released.
        g_entries.erase(std::find(g_entries.begin(), g_entries.end(), entry));
        delete entry;
        return STATUS_SUCCESS;
    });
}

// Each routine registered when the call begins, outside the lock, in the order registered.
template <class Call>
void CallEach(Call call) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        plat::VerifierReport("process notify routines called at IRQL %u", KeGetCurrentIrql());
    std::vector<NotifyEntry*> entries;
    {
        std::lock_guard<plat::HostMutex> lock(g_lock);
        entries.reserve(g_entries.size());
        for (NotifyEntry* e : g_entries) {
            if (e->removed) continue;
            // Counted before the first routine runs, so a removal during an early call also waits
            // for this entry's later one.
            ++e->calls;
            entries.push_back(e);
        }
    }
    for (NotifyEntry* e : entries) {
        call(*e);
        std::lock_guard<plat::HostMutex> lock(g_lock);
        --e->calls;
    }
}

HANDLE IdHandle(ULONG id) {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(id));
}

}  // namespace

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove) {
    return SetRoutine(NotifyRoutine, nullptr, Remove);
}

NTSTATUS PsSetCreateProcessNotifyRoutineEx(PCREATE_PROCESS_NOTIFY_ROUTINE_EX NotifyRoutine, BOOLEAN Remove) {
    return SetRoutine(nullptr, NotifyRoutine, Remove);
}

namespace plat {

void NotifyProcessCreated(PEPROCESS process, PEPROCESS parent) {
    const HANDLE parentId = IdHandle(parent ? PsProcessId(parent) : 0);
    const HANDLE id = IdHandle(PsProcessId(process));
    CallEach([&](const NotifyEntry& e) {
        if (e.routine) return e.routine(parentId, id, TRUE);
        // Built anew for each routine, so what one writes into it does not reach the next.
        PS_CREATE_NOTIFY_INFO info{sizeof(PS_CREATE_NOTIFY_INFO), 0, parentId, STATUS_SUCCESS};
        e.routineEx(process, id, &info);
    });
}

void NotifyProcessEnding(PEPROCESS process) {
    ProcessContext attached(process);
    const HANDLE id = IdHandle(PsProcessId(process));
    CallEach([&](const NotifyEntry& e) {
        if (e.routine) return e.routine(nullptr, id, FALSE);
        e.routineEx(process, id, nullptr);
    });
}

size_t RemoveProcessNotifyRoutinesIn(const void* begin, const void* end) {
    std::lock_guard<plat::HostMutex> lock(g_lock);
    size_t count = 0;
    for (auto it = g_entries.begin(); it != g_entries.end();) {
        const auto* code = static_cast<const char*>(Code(**it));
        // Entries marked removed are left alone: the waiting SetRoutine still holds the pointer
        // and deletes it itself.
        if (!(*it)->removed && code >= static_cast<const char*>(begin) &&
            code < static_cast<const char*>(end)) {
            delete *it;
            it = g_entries.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    return count;
}

void ProcessNotifyBoot() {
    std::lock_guard<plat::HostMutex> lock(g_lock);
    for (NotifyEntry* e : g_entries) delete e;
    g_entries.clear();
}

}  // namespace plat
