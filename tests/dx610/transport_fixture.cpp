/*
 * Caches the queried transport table, asking again while its Context is null.
 */
#include "tests/dx610/transport_fixture.h"

namespace dx610::test {

const TransportInterface& TransportTest::Transport() {
    if (!table_.Context) table_ = QueryTransport();
    return table_;
}

}  // namespace dx610::test
