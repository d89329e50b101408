#include "usb-driver/pipes/fpga_download.h"

#include "device-data/fpga/fpga_image.h"
#include "platform/kernel/clock.h"
#include "usb-driver/device/function_device.h"

namespace {

const ULONG FpgaBitstreamLength = FPGA_IMAGE_SIZE;

// One synchronous OUT transfer; false when its URB cannot be made. Its status is not looked at: the
// download has no retry and no verification.
bool SendChunk(FunctionDevice& device, const UCHAR* bytes, ULONG length) {
    PURB urb = device.fpgaPipe.BuildTransferUrb(const_cast<UCHAR*>(bytes), length, 0);
    if (!urb) return false;
    device.usbDevice.TransmitUrb(urb);
    FreeUrb(urb);
    return true;
}

}  // namespace

void DownloadFpgaConfiguration(FunctionDevice& device) {
    if (!device.fpgaPipe.Bound()) return;
    static const UCHAR preamble[FPGA_PREAMBLE_CHUNK] = {};
    for (ULONG left = FPGA_PREAMBLE_BYTES; left > 0;) {
        ULONG chunk = left < FPGA_PREAMBLE_CHUNK ? left : FPGA_PREAMBLE_CHUNK;
        if (!SendChunk(device, preamble, chunk)) return;
        left -= chunk;
    }
    ULONG maxTransfer = device.fpgaPipe.MaximumTransferSize();
    if (maxTransfer == 0) return;
    for (ULONG offset = 0; offset < FpgaBitstreamLength;) {
        ULONG left = FpgaBitstreamLength - offset;
        ULONG chunk = left < maxTransfer ? left : maxTransfer;
        if (!SendChunk(device, FpgaBitstream + offset, chunk)) return;
        offset += chunk;
    }
    KeStallExecutionProcessor(FPGA_SETTLE_US);
}
