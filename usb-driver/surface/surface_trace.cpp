#include "usb-driver/surface/surface_trace.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/midi_pipes.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/leds.h"
#include "usb-driver/surface/surface_report.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

// Per button byte 9-15 and bit; null bits are not traced. Each name keeps its trailing blank.
constexpr const char* BUTTON_NAMES[REPORT_BUTTON_BYTES][8] = {
    {"RECORD ", "PLAY ", "STOP ", "FFWD ", "REW ", "SOLO ", "REC ", "NULL "},
    {"MON ", "BANKL ", "BANKR ", "LOCL ", "LOCR ", "SET ", nullptr, "ANA "},
    {nullptr, nullptr, "HI ", "HIMID ", "LOMID ", "LO ", "DATAR ", "DATAL "},
    {"SEL1 ", "SEL2 ", "SEL3 ", "SEL4 ", "SEL5 ", "SEL6 ", "SEL7 ", "SEL8 "},
    {"MUTE1 ", "MUTE2 ", "MUTE3 ", "MUTE4 ", "MUTE5 ", "MUTE6 ", "MUTE7 ", "MUTE8 "},
    {"INACTIVE ", "BIT ", "SLIP ", nullptr, nullptr, nullptr, "CLIP-LEFT ", "CLIP-RIGHT "},
    {"AUX1 ", "AUX2 ", "AUX3 ", "AUX4 ", "ASN ", "FN1 ", "FN2 ", "FN3 "},
};
constexpr const char* ENCODER_NAMES[REPORT_ENCODER_COUNT] = {"GAIN ", "FREQ ", "Q ", "PAN ", "DATA "};

constexpr USHORT REW_TEST_LEDS = 48;  // LEDs 0-47
constexpr UCHAR MIDI_PACKET_BYTES = 4;

// The status bits are states, not buttons: they print their value.
bool PrintsValue(ULONG byte, UCHAR mask) {
    return byte == REPORT_STATUS && (mask & STATUS_BITS) != 0;
}

void SendTestPacket(FunctionDevice& device, const UCHAR (&packet)[MIDI_PACKET_BYTES]) {
    SendMidiPacket(device, packet[0], packet[1], packet[2], packet[3]);
}

void RunTestAction(FunctionDevice& device, ULONG byte, UCHAR mask, bool down) {
    if (byte == REPORT_TRANSPORT && mask == BIT_STOP) {
        SendTestPacket(device, {0x1B, 0xB1, 85, 0});  // cable 1, channel 2: controller 85 = 0
    } else if (byte == REPORT_TRANSPORT && mask == BIT_FFWD) {
        SendTestPacket(device, {0x0B, 0xB1, 102, 127});  // cable 0, channel 2: controller 102 = 127
    } else if (byte == REPORT_TRANSPORT && mask == BIT_REW) {
        if (!device.surface) return;
        for (USHORT led = 0; led < REW_TEST_LEDS; ++led)
            SetLedBit(*device.surface, led, down ? LED_MODE_ON : LED_MODE_OFF);
        SendLedRegisters(*device.surface);
    } else if (byte == REPORT_MODE && mask == BIT_SET && down) {
        device.setLatch = 1;
    }
}

void TraceFaders(const UCHAR* report, UCHAR* traced) {
    for (ULONG i = 0; i < REPORT_FADER_BYTES; ++i) {
        if (report[i] == traced[i]) continue;
        traced[i] = report[i];
        g_trace.Trace(0, "Fader[%d] = %d\n", static_cast<int>(i + 1), report[i]);
    }
}

void TraceButtons(FunctionDevice& device, const UCHAR* report, UCHAR* traced) {
    for (ULONG k = 0; k < REPORT_BUTTON_BYTES; ++k) {
        const ULONG byte = REPORT_BUTTON_FIRST + k;
        const UCHAR now = report[byte];
        const auto changed = static_cast<UCHAR>(now ^ traced[byte]);
        if (!changed) continue;
        for (unsigned bit = 0; bit < 8; ++bit) {
            const auto mask = static_cast<UCHAR>(1u << bit);
            const char* name = BUTTON_NAMES[k][bit];
            if (!(changed & mask) || !name) continue;
            const bool set = (now & mask) != 0;
            g_trace.Trace(0, "%s", name);
            if (PrintsValue(byte, mask))
                g_trace.Trace(0, "%s", set ? "1\n" : "0\n");
            else
                g_trace.Trace(0, "%s", set ? "down\n" : "up\n");
            RunTestAction(device, byte, mask, set);
        }
        traced[byte] = now;
    }
}

void TraceEncoders(const UCHAR* report, UCHAR* traced) {
    for (ULONG e = 0; e < REPORT_ENCODER_COUNT; ++e) {
        const ULONG byte = REPORT_ENCODER_FIRST + e;
        if (report[byte] == traced[byte]) continue;
        traced[byte] = report[byte];
        g_trace.Trace(0, "%s", ENCODER_NAMES[e]);
        g_trace.Trace(0, "%d\n", report[byte]);
    }
}

}  // namespace

void TraceSurfaceReport(FunctionDevice& device) {
    if (!device.reportContext) return;
    const auto* report = static_cast<const UCHAR*>(device.reportContext->buffer);
    TraceFaders(report, device.traceReport);
    TraceButtons(device, report, device.traceReport);
    TraceEncoders(report, device.traceReport);
}
