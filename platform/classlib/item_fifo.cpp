#include "platform/classlib/item_fifo.h"

#include <new>

#include "platform/kernel/rtl_string.h"

ItemFifo* ItemFifo::Create(ULONG itemSize, ULONG capacity, POOL_TYPE poolType, ULONG tag) {
    if (itemSize == 0 || capacity == 0) return nullptr;
    SIZE_T bytes = sizeof(ItemFifo) + SIZE_T{itemSize} * capacity;
    void* memory = ExAllocatePoolWithTag(poolType, bytes, tag);
    return memory ? new (memory) ItemFifo(itemSize, capacity, tag) : nullptr;
}

void ItemFifo::Destroy(ItemFifo* fifo) {
    if (!fifo) return;
    ULONG tag = fifo->m_tag;
    fifo->~ItemFifo();
    ExFreePoolWithTag(fifo, tag);
}

ULONG ItemFifo::Write(const void* items, ULONG count) {
    ULONG moved = count < m_capacity - m_count ? count : m_capacity - m_count;
    if (moved == 0) return 0;
    const auto* source = static_cast<const UCHAR*>(items);
    // The head is inside the ring and the count at most its size: one wrap at most, no division.
    ULONG tail = m_head + m_count;
    if (tail >= m_capacity) tail -= m_capacity;
    ULONG first = moved < m_capacity - tail ? moved : m_capacity - tail;  // up to the end of the ring
    RtlCopyMemory(Ring() + SIZE_T{tail} * m_itemSize, source, SIZE_T{first} * m_itemSize);
    RtlCopyMemory(Ring(), source + SIZE_T{first} * m_itemSize, SIZE_T{moved - first} * m_itemSize);
    m_count += moved;
    return moved;
}

ULONG ItemFifo::Read(void* items, ULONG count) {
    ULONG moved = count < m_count ? count : m_count;
    if (moved == 0) return 0;
    auto* target = static_cast<UCHAR*>(items);
    ULONG first = moved < m_capacity - m_head ? moved : m_capacity - m_head;
    RtlCopyMemory(target, Ring() + SIZE_T{m_head} * m_itemSize, SIZE_T{first} * m_itemSize);
    RtlCopyMemory(target + SIZE_T{first} * m_itemSize, Ring(), SIZE_T{moved - first} * m_itemSize);
    m_head += moved;
    if (m_head >= m_capacity) m_head -= m_capacity;
    m_count -= moved;
    return moved;
}
