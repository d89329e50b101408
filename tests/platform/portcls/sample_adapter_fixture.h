// The sample port-class adapter installed for a root device, which Start() starts; and what the driver
// traced, without the "Adapter : " in front.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "tests/platform/kernel/io_fixture.h"

namespace plat::test {

class SampleAdapterTest : public IoTest {
  protected:
    static constexpr char kService[] = "SampleAdapter";

    void SetUp() override {
        IoTest::SetUp();
        PnpInstallDriver(kService, DX610_SAMPLE_ADAPTER_PATH, {"*SAMPLEADAPTER"});
        pdo_ = PnpAddRootDevice("*SAMPLEADAPTER");
        ObReferenceObject(pdo_);
    }
    void TearDown() override {
        PnpRemoveAll();
        ObDereferenceObject(pdo_);
        IoTest::TearDown();
    }

    void Start() {
        PnpEnumerateRoot();
        ASSERT_EQ(PnpQueryDevice(pdo_)->state, PnpState::Started);
    }

    // In order, from the index-th debug line on.
    static std::vector<std::string> Trace(size_t from = 0) {
        std::vector<std::string> lines;
        const std::vector<std::string> all = DebugLines();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("Adapter : ", 0) == 0) lines.push_back(all[i].substr(10));
        return lines;
    }

    PDEVICE_OBJECT pdo_ = nullptr;
};

}  // namespace plat::test
