// The address table behind the pool's, the object manager's and the I/O manager's bookkeeping: it must
// answer as a map does through any mix of additions and removals, probe chains that wrap around its end
// and growth included.
#include "platform/kernel/pointer_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

struct Case {
    const char* name;
    size_t keys;          // distinct addresses in play
    size_t operations;    // insertions and removals
    unsigned eraseShare;  // in 8ths
};

class PointerTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(PointerTableTest, AnswersAsAMapDoes) {
    const Case& c = GetParam();
    static char arena[1 << 16];
    std::vector<const void*> keys;
    for (size_t i = 0; i < c.keys; ++i) keys.push_back(arena + 16 * i);  // aligned as pool blocks are

    plat::PointerTable<uint64_t> table;
    std::map<const void*, uint64_t> expected;
    uint64_t rng = 0x610;
    auto next = [&rng] {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        return rng >> 33;
    };
    for (size_t n = 0; n < c.operations; ++n) {
        const void* key = keys[next() % keys.size()];
        const bool present = expected.count(key) != 0;
        if (present && next() % 8 < c.eraseShare) {
            uint64_t taken = 0;
            ASSERT_TRUE(table.Erase(key, &taken));
            EXPECT_EQ(taken, expected[key]);
            expected.erase(key);
        } else if (!present) {
            table.Insert(key, n);
            expected[key] = n;
        } else {
            EXPECT_FALSE(table.Erase(arena + sizeof arena - 16));  // never added
        }
        ASSERT_EQ(table.size(), expected.size());
        for (const void* k : keys) {
            const uint64_t* found = table.Find(k);
            auto it = expected.find(k);
            ASSERT_EQ(found != nullptr, it != expected.end()) << "after operation " << n;
            if (found) {
                ASSERT_EQ(*found, it->second);
            }
        }
    }
    size_t visited = 0;
    table.ForEach([&](const void* key, uint64_t value) {
        ++visited;
        EXPECT_EQ(expected.at(key), value);
    });
    EXPECT_EQ(visited, expected.size());
    table.clear();
    EXPECT_TRUE(table.empty());
    for (const void* k : keys) EXPECT_EQ(table.Find(k), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Mixes, PointerTableTest,
                         ::testing::Values(Case{"FewKeysMostlyRemoved", 40, 3000, 6},
                                           Case{"ATableThatGrowsThenEmpties", 300, 4000, 3},
                                           Case{"NearlyFull", 47, 3000, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
