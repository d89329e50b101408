// The adapter object's interfaces, on an object the driver's creation function made.
#include <gtest/gtest.h>

#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/adapter/adapter_common.h"

namespace wdm::test {
namespace {

class AdapterCommonTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm();
        ASSERT_EQ(CallWdmEntry<WdmCreateObjectFunction>(WDM_CREATE_ADAPTER_COMMON_EXPORT, &common_),
                  STATUS_SUCCESS);
        ASSERT_NE(common_, nullptr);
    }
    void TearDown() override {
        if (common_) {
            // The count must reach 0, so a reference that a test failed to release shows up here.
            // common_ is null when SetUp stopped early, since TearDown still runs then.
            EXPECT_EQ(common_->Release(), 0u);
        }
        WdmTest::TearDown();
    }
    ULONG References() {
        // Release returns the remaining count, so the pair reads it and leaves it unchanged.
        common_->AddRef();
        return common_->Release();
    }

    PUNKNOWN common_ = nullptr;
};

TEST_F(AdapterCommonTest, AdapterCommonAndIUnknownGiveTheSameInterfaceWithAReference) {
    EXPECT_EQ(References(), 1u);
    for (const IID& iid : {IID_AdapterCommon, IID_IUnknown}) {
        PVOID object = nullptr;
        EXPECT_EQ(common_->QueryInterface(iid, &object), STATUS_SUCCESS);
        EXPECT_EQ(object, static_cast<PVOID>(common_));
        // The fixture's own reference plus the one QueryInterface added.
        EXPECT_EQ(References(), 2u);
        static_cast<PUNKNOWN>(object)->Release();
    }
}

TEST_F(AdapterCommonTest, OtherIdentifiersAreRefusedWithANullPointer) {
    // Both altered identifiers differ from the accepted one by a single bit, prefix in the last
    // byte and late in the ninth, so a comparison that stopped early would let one through.
    IID prefix = IID_AdapterCommon;  // the first 8 bytes match
    prefix.Data4[7] ^= 0x01;
    IID late = IID_AdapterCommon;
    late.Data4[0] ^= 0x80;
    for (const IID& iid : {prefix, late, IID_IMiniport, IID_IMiniportMidi, IID_IPort}) {
        // Starts non-null, so a null afterwards shows that the refusal wrote it.
        PVOID object = reinterpret_cast<PVOID>(0x1);
        EXPECT_EQ(common_->QueryInterface(iid, &object), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(References(), 1u);
    }
}

}  // namespace
}  // namespace wdm::test
