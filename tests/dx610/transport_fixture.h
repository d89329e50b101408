// The engine's machine with the child audio device as the PnP manager enumerated it, and the transport
// table the child hands out, asked for once.
#pragma once

#include "shared/transport_interface.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {

class TransportTest : public EngineTest {
  protected:
    // The table from the child, as the WDM driver asks for it (size 112, version 1).
    const TransportInterface& Transport();
    PVOID Context() { return Transport().Context; }

  private:
    TransportInterface table_{};
};

}  // namespace dx610::test
