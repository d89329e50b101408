// A wave filter on a real wave-cyclic port, with an adapter device whose transport table records what
// the miniport and its stream send, and answers as the USB driver would.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/io_device.h"
#include "platform/portcls/portcls.h"
#include "shared/transport_interface.h"
#include "tests/support/kernel_fixture.h"
#include "tests/wdm/wave/wave_test_formats.h"
#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/wave/wave_miniport.h"

namespace wave_test {

enum class Call { State, Format, Rate, Buffer, BlockSize, Position };

struct TransportCall {
    Call call;
    ULONG index;
    ULONG value;
    bool operator==(const TransportCall&) const = default;
};

// Stands for the USB driver: records the stream calls, keeps the buffer it was given and writes into
// it while the stream runs, as the capture path does.
struct RecordingTransport {
    std::vector<TransportCall> calls;
    ULONG blockFrames = 256;
    ULONG position = 0;
    PVOID buffer = nullptr;
    ULONG size = 0;
    ULONG state[2] = {};

    std::vector<TransportCall> StreamCalls() const;  // without the reads (block size, position)
    // What the USB driver does with each capture transfer of a running stream.
    void WriteIfRunning(ULONG index);
    TransportInterface Table();
};

class WaveFilterTest : public plat::test::KernelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The filter of the stream index on its own port; null when the port's Init failed (status).
    WaveMiniport* MakeFilter(ULONG index, NTSTATUS* status = nullptr);
    // A stream with the format; null on failure.
    PMINIPORTWAVECYCLICSTREAM Open(WaveShape shape, BOOLEAN capture, NTSTATUS* status = nullptr,
                                   USHORT tag = WAVE_FORMAT_PCM);
    void CloseFilter();

    RecordingTransport transport_;
    AdapterDevice* device_ = nullptr;
    PUNKNOWN adapterUnknown_ = nullptr;
    PPORT port_ = nullptr;
    WaveMiniport* miniport_ = nullptr;
    PDMACHANNEL dma_ = nullptr;
    PSERVICEGROUP group_ = nullptr;

  private:
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
    alignas(16) unsigned char deviceStorage_[sizeof(AdapterDevice)] = {};
};

}  // namespace wave_test
