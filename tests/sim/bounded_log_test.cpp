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

}  // namespace
}  // namespace sim::test
