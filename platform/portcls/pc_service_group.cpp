// Service groups and the resource list of a started device.
#include "platform/kernel/irql.h"
#include "platform/portcls/pc_object.h"

namespace plat::pc {
namespace {

constexpr ULONG kMaxMembers = 8;

class ServiceGroup final : public PcObject, public IServiceGroup {
  public:
    ServiceGroup() { KeInitializeSpinLock(&m_lock); }
    ~ServiceGroup() override {
        for (ULONG i = 0; i < m_count; ++i) m_members[i]->Release();
    }

    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IServiceSink || iid == IID_IServiceGroup) {
            *object = static_cast<IServiceGroup*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS AddMember(PSERVICESINK member) override {
        if (!member) return STATUS_INVALID_PARAMETER;
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
        if (m_count < kMaxMembers) {
            member->AddRef();
            m_members[m_count++] = member;
            status = STATUS_SUCCESS;
        }
        KeReleaseSpinLock(&m_lock, irql);
        return status;
    }

    void RemoveMember(PSERVICESINK member) override {
        PSERVICESINK removed = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        for (ULONG i = 0; i < m_count; ++i) {
            if (m_members[i] != member) continue;
            removed = member;
            for (ULONG j = i + 1; j < m_count; ++j) m_members[j - 1] = m_members[j];
            --m_count;
            break;
        }
        KeReleaseSpinLock(&m_lock, irql);
        if (removed) removed->Release();
    }

    // Stands for the group's DPC: a request while a round runs adds one more round, never a nested
    // one, and the members always run at DISPATCH_LEVEL.
    void RequestService() override {
        InterlockedExchange(&m_requested, 1);
        if (InterlockedCompareExchange(&m_running, 1, 0) != 0) return;
        KIRQL irql = KeRaiseIrqlToDpcLevel();
        do {
            while (InterlockedExchange(&m_requested, 0) != 0) ServeMembers();
            InterlockedExchange(&m_running, 0);
        } while (InterlockedCompareExchange(&m_requested, 0, 0) != 0 &&
                 InterlockedCompareExchange(&m_running, 1, 0) == 0);
        KeLowerIrql(irql);
    }

  private:
    void ServeMembers() {
        PSERVICESINK members[kMaxMembers];
        ULONG count;
        KeAcquireSpinLockAtDpcLevel(&m_lock);
        count = m_count;
        for (ULONG i = 0; i < count; ++i) {
            members[i] = m_members[i];
            members[i]->AddRef();
        }
        KeReleaseSpinLockFromDpcLevel(&m_lock);
        for (ULONG i = 0; i < count; ++i) {
            members[i]->RequestService();
            members[i]->Release();
        }
    }

    KSPIN_LOCK m_lock;
    PSERVICESINK m_members[kMaxMembers] = {};
    ULONG m_count = 0;
    volatile LONG m_requested = 0;
    volatile LONG m_running = 0;
};

class ResourceList final : public PcObject, public IResourceList {
  public:
    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IResourceList) {
            *object = static_cast<IResourceList*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG NumberOfEntries() override { return 0; }
};

}  // namespace

PRESOURCELIST NewResourceList() {
    return new ResourceList();
}

}  // namespace plat::pc

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* serviceGroup, PUNKNOWN outerUnknown) {
    if (!serviceGroup) return STATUS_INVALID_PARAMETER;
    *serviceGroup = nullptr;
    if (outerUnknown) return STATUS_INVALID_PARAMETER;  // aggregation is not offered
    auto* group = new plat::pc::ServiceGroup();
    if (!group) return STATUS_INSUFFICIENT_RESOURCES;
    *serviceGroup = group;
    return STATUS_SUCCESS;
}
