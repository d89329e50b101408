// Kernel debug output as tests read it.
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/debug.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Reads back what DbgPrint and KdPrint collected, through a call that leaves the lines in place
// and one that removes them.
class DebugTest : public plat::test::KernelTest {};

TEST_F(DebugTest, LinesAreJoinedPerThreadAndTakenOnce) {
    // No newline yet, so this waits for this thread's next print.
    DbgPrint("DX-610 : start %d", 1);
    std::thread([] { DbgPrint("other thread\n"); }).join();
    KdPrint(("ed %s\nsecond\n", "here"));
    DbgPrint("unfinished");
    EXPECT_EQ(plat::DebugLines(),
              (std::vector<std::string>{"other thread", "DX-610 : start 1ed here", "second"}));
    EXPECT_EQ(plat::DebugTakeLines().size(), 3u);
    EXPECT_TRUE(plat::DebugLines().empty());
    // Ends the fragment that the take above left behind, so text without a newline is kept and not
    // lost.
    DbgPrint("\n");
    EXPECT_EQ(plat::DebugTakeLines(), std::vector<std::string>{"unfinished"});
}

TEST_F(DebugTest, OneCallPrintsAtMost512Bytes) {
    DbgPrint("%s\n", std::string(600, 'x').c_str());
    std::vector<std::string> lines = plat::DebugTakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(511, 'x'));
}

}  // namespace
