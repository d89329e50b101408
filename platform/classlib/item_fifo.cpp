#include "platform/classlib/item_fifo.h"

#include <new>

#include "platform/kernel/rtl_string.h"

ItemFifo* ItemFifo::Create(ULONG itemSize, ULONG capacity, POOL_TYPE poolType, ULONG tag) {
    // A capacity of 0 would also make the later modulo a division by zero.
    if (itemSize == 0 || capacity == 0) return nullptr;
    SIZE_T bytes = sizeof(ItemFifo) + SIZE_T{itemSize} * capacity;
    void* memory = ExAllocatePoolWithTag(poolType, bytes, tag);
    return memory ? new (memory) ItemFifo(itemSize, capacity, tag) : nullptr;
}

void ItemFifo::Destroy(ItemFifo* fifo) {
    if (!fifo) return;
    // Read before the destructor, since the free needs it afterwards.
    ULONG tag = fifo->m_tag;
    fifo->~ItemFifo();
    ExFreePoolWithTag(fifo, tag);
}

ULONG ItemFifo::Write(const void* items, ULONG count) {
    const View view = WriteView(count);
    const auto* source = static_cast<const UCHAR*>(items);
    RtlCopyMemory(view.first, source, SIZE_T{view.firstCount} * m_itemSize);
    // Only a run that wraps has a second part; an empty copy would still cost a call.
    if (view.secondCount)
        RtlCopyMemory(view.second, source + SIZE_T{view.firstCount} * m_itemSize,
                      SIZE_T{view.secondCount} * m_itemSize);
    CommitWrite(view.Count());
    return view.Count();
}

ULONG ItemFifo::Read(void* items, ULONG count) {
    const View view = ReadView(count);
    auto* target = static_cast<UCHAR*>(items);
    RtlCopyMemory(target, view.first, SIZE_T{view.firstCount} * m_itemSize);
    if (view.secondCount)
        RtlCopyMemory(target + SIZE_T{view.firstCount} * m_itemSize, view.second,
                      SIZE_T{view.secondCount} * m_itemSize);
    CommitRead(view.Count());
    return view.Count();
}
