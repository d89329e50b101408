// The DX-610's USB face: its endpoints, alternate settings and the descriptors built from them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/usb/usb.h"

namespace sim {

constexpr uint8_t DX610_CONFIGURATION = 1;
constexpr uint8_t DX610_INTERFACE = 0;
constexpr uint8_t ALT_MIDI_ONLY = 0;  // no isochronous endpoints
constexpr uint8_t ALT_AUDIO = 2;      // audio and MIDI

constexpr uint8_t EP_FPGA = 0x02;       // bulk OUT: FPGA configuration stream
constexpr uint8_t EP_REGISTERS = 0x04;  // bulk OUT: register and gain writes
constexpr uint8_t EP_MIDI_OUT = 0x06;   // bulk OUT: USB-MIDI event packets
constexpr uint8_t EP_SURFACE = 0x84;    // interrupt IN: 21-byte surface report
constexpr uint8_t EP_MIDI_IN = 0x86;    // bulk IN: USB-MIDI event packets
constexpr uint8_t EP_CAPTURE = 0x88;    // isochronous IN: capture
constexpr uint8_t EP_PLAYBACK = 0x0A;   // isochronous OUT: playback

constexpr uint16_t ISO_MAX_PACKET = 300;    // 50 frames of 6 bytes
constexpr uint8_t SURFACE_INTERVAL_MS = 8;  // 30 reports make a quarter-second blink phase
constexpr uint16_t LANGID_US_ENGLISH = 0x0409;

struct EndpointInfo {
    uint8_t address;
    uint8_t type;  // USB_ENDPOINT_TYPE_*
    uint16_t maxPacket;
    uint8_t interval;  // frames between polls (interrupt), 1 for isochronous, 0 for bulk
    bool audioOnly;    // present only in the audio alternate setting
};

std::span<const EndpointInfo> Dx610Endpoints();
const EndpointInfo* FindEndpoint(uint8_t address);
bool EndpointInSetting(const EndpointInfo& endpoint, uint8_t alternateSetting);
bool IsAlternateSetting(uint8_t alternateSetting);

std::vector<uint8_t> DeviceDescriptor();
std::vector<uint8_t> ConfigurationDescriptor();        // every interface, alternate setting and endpoint
std::vector<uint8_t> StringDescriptor(uint8_t index);  // empty for an index the device has no string for

}  // namespace sim
