// A device's record keeps its newest entries up to a limit; a record made after another of its kind
// went records into that one's storage, and still starts empty.
#include "sim/bounded_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace sim::test {
namespace {

struct Entry {
    uint32_t value = 0;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Values(std::initializer_list<uint32_t> values) {
    std::vector<Entry> entries;
    for (uint32_t v : values) entries.push_back({v});
    return entries;
}

TEST(BoundedLogTest, KeepsTheNewestEntriesInOrderOnceFull) {
    BoundedLog<Entry> log(3);
    for (uint32_t v = 1; v <= 5; ++v) log.Add({v});
    EXPECT_EQ(log.Entries(), Values({3, 4, 5}));
    EXPECT_EQ(log.Size(), 3u);
    EXPECT_EQ(log.Total(), 5u);
}

TEST(BoundedLogTest, ALogAfterOneThatWentRecordsIntoItsStorageAndStartsEmpty) {
    {
        BoundedLog<Entry> first(4);
        for (uint32_t v = 1; v <= 6; ++v) first.Add({v});
    }
    auto second = std::make_unique<BoundedLog<Entry>>(4);
    EXPECT_EQ(second->Size(), 0u);
    EXPECT_EQ(second->Total(), 0u);
    EXPECT_TRUE(second->Entries().empty());
    Entry* place = &second->Next();
    *place = {7};
    second->Add({8});
    EXPECT_EQ(second->Entries(), Values({7, 8}));
    EXPECT_EQ(second->Total(), 2u);

    // The storage goes on to the next log of the kind: its first entry takes the same place.
    // A block of the same size made in between would take the storage, were it given back to the heap.
    second.reset();
    const std::vector<Entry> between(4);
    BoundedLog<Entry> third(4);
    EXPECT_EQ(&third.Next(), place);
    EXPECT_EQ(third.Size(), 1u);
    EXPECT_EQ(third.Entries(), Values({0}));  // a new entry, not what the last log left there
}

struct Buffered {
    uint32_t frame = 0;
    std::vector<uint8_t> bytes;
    void ClearKeepingRoom() { ClearKeepingRoomOf(*this, &Buffered::bytes); }
};

// A device plugged in anew records its transfers into the entries of the last one's, as new ones.
TEST(BoundedLogTest, AnEntryServedAgainReadsAsNewAndKeepsItsBuffer) {
    const uint8_t* buffer = nullptr;
    {
        BoundedLog<Buffered> first(4);
        Buffered& used = first.Next();
        used.frame = 7;
        used.bytes.assign(64, 0x5a);
        first.Clear();
        Buffered& again = first.Next();
        EXPECT_EQ(again.frame, 0u);
        EXPECT_TRUE(again.bytes.empty());
        again.frame = 9;
        again.bytes.assign(64, 0x11);
        buffer = again.bytes.data();
    }
    BoundedLog<Buffered> second(4);
    Buffered& entry = second.Next();
    EXPECT_EQ(entry.frame, 0u);
    EXPECT_TRUE(entry.bytes.empty());
    EXPECT_EQ(entry.bytes.data(), buffer);
}

}  // namespace
}  // namespace sim::test
