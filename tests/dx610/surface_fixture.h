// A started DX-610 whose surface state a test drives through the driver's test entry, reading back
// what the model received on the register endpoint (0x04) and what it decoded from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/dx610/dx610_fixture.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {

using Bytes = std::vector<uint8_t>;
using Op = Dx610SurfaceOperation;

// The one transfer of the seven LED registers, 25 to 31, with these values.
Bytes LedTransfer(const std::array<uint8_t, 7>& registers);

class SurfaceTest : public Dx610Test {
  protected:
    // Boots with no settings and lets the start's register writes land before the test looks.
    void SetUp() override;

    SurfaceState& S() { return *state_; }
    // One operation on the device's surface state at the given IRQL; its result.
    uint32_t Run(Op op, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0);
    uint32_t RunAt(KIRQL irql, Op op, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0);
    // The transfers the device received since the last take: exactly count of them, each applied.
    std::vector<Bytes> TakeTransfers(size_t count);
    Bytes TakeTransfer();
    // No transfer arrives.
    void ExpectNoTransfer();
    sim::DeviceState Model() { return M().Device().State(); }

  private:
    SurfaceState* state_ = nullptr;
};

}  // namespace dx610::test
