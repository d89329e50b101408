// A ring of fixed-size items with room for a given number of them. It has no lock of its own: its
// users hold theirs around every call.
#pragma once

#include "platform/classlib/pool_tag.h"
#include "platform/kernel/pool.h"

class alignas(16) ItemFifo {
  public:
    // The FIFO and its ring in one block of the pool; null when it cannot be allocated.
    static ItemFifo* Create(ULONG itemSize, ULONG capacity, POOL_TYPE poolType = NonPagedPool,
                            ULONG tag = CLASSLIB_POOL_TAG);
    static void Destroy(ItemFifo* fifo);  // ignores null

    // As many items as fit (write) or as are there (read), up to count; returns how many moved.
    ULONG Write(const void* items, ULONG count);
    ULONG Read(void* items, ULONG count);

    // In-place access: up to count items of room (write) or of the oldest items (read) as at most two
    // runs of the ring, in order; the second is empty unless the run wraps. Nothing moves until the
    // commit, of at most the view's count.
    struct View {
        UCHAR* first;
        ULONG firstCount;
        UCHAR* second;
        ULONG secondCount;
        ULONG Count() const { return firstCount + secondCount; }
    };
    // Inline: they sit on every packet's path.
    View WriteView(ULONG count) {
        const ULONG room = m_capacity - m_count;
        ULONG tail = m_head + m_count;  // no division
        if (tail >= m_capacity) tail -= m_capacity;
        return RunsFrom(tail, count < room ? count : room);
    }
    void CommitWrite(ULONG count) { m_count += count; }
    View ReadView(ULONG count) { return RunsFrom(m_head, count < m_count ? count : m_count); }
    void CommitRead(ULONG count) {
        m_head += count;
        if (m_head >= m_capacity) m_head -= m_capacity;
        m_count -= count;
    }
    void Flush() { m_head = m_count = 0; }
    ULONG Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    ULONG Capacity() const { return m_capacity; }
    ULONG ItemSize() const { return m_itemSize; }

  private:
    ItemFifo(ULONG itemSize, ULONG capacity, ULONG tag)
        : m_itemSize(itemSize), m_capacity(capacity), m_tag(tag) {}
    UCHAR* Ring() { return reinterpret_cast<UCHAR*>(this + 1); }
    // The start is inside the ring and the count at most its size: one wrap at most.
    View RunsFrom(ULONG start, ULONG count) {
        const ULONG first = count < m_capacity - start ? count : m_capacity - start;  // up to the end
        return {Ring() + SIZE_T{start} * m_itemSize, first, Ring(), count - first};
    }

    ULONG m_itemSize;
    ULONG m_capacity;
    ULONG m_tag;
    ULONG m_head = 0;  // the oldest item
    ULONG m_count = 0;
};
