/*
 * Builds the device, configuration and string descriptors as byte vectors from constant tables,
 * and answers lookups in the same tables. One endpoint table feeds both the descriptors and
 * FindEndpoint, so the endpoints a host is told about and those the model accepts stay the same
 * set. The configuration descriptor is laid out front to back and its total length is patched in
 * last. Nothing here changes at run time, so these functions need no lock.
 */
#include "sim/dx610_descriptors.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace sim {
namespace {

// Append copies structs as they lie in memory, so a 16-bit field such as wTotalLength reaches the
// wire low byte first only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "descriptors are copied in wire order");

// Table order is also the order of the endpoint descriptors inside each alternate setting.
constexpr EndpointInfo ENDPOINTS[] = {
    {EP_FPGA, USB_ENDPOINT_TYPE_BULK, 64, 0, false},
    {EP_SURFACE, USB_ENDPOINT_TYPE_INTERRUPT, 32, SURFACE_INTERVAL_MS, false},
    {EP_REGISTERS, USB_ENDPOINT_TYPE_BULK, 64, 0, false},
    {EP_MIDI_OUT, USB_ENDPOINT_TYPE_BULK, 64, 0, false},
    {EP_MIDI_IN, USB_ENDPOINT_TYPE_BULK, 64, 0, false},
    {EP_CAPTURE, USB_ENDPOINT_TYPE_ISOCHRONOUS, ISO_MAX_PACKET, 1, true},
    {EP_PLAYBACK, USB_ENDPOINT_TYPE_ISOCHRONOUS, ISO_MAX_PACKET, 1, true},
};

// Each value yields one interface descriptor. The numbers have a gap: 1 is not a setting, and
// IsAlternateSetting rejects it.
constexpr uint8_t ALTERNATE_SETTINGS[] = {ALT_MIDI_ONLY, ALT_AUDIO};

constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
// The position is the string index. Entry 0 only holds the place, because StringDescriptor answers
// index 0 with the language ID.
constexpr std::string_view STRINGS[] = {"", "Simulated DX-610 hardware", "DX-610"};

constexpr USB_DEVICE_DESCRIPTOR DEVICE = {
    sizeof(USB_DEVICE_DESCRIPTOR),
    USB_DEVICE_DESCRIPTOR_TYPE,
    0x0110,  // USB 1.1, full speed
    0xFF,
    0x00,
    0xFF,  // vendor-specific device
    64,    // endpoint 0
    0x6100,
    0x0610,
    0x0100,
    STRING_MANUFACTURER,
    STRING_PRODUCT,
    0,
    1,
};

// Copies sizeof(T) raw bytes, so T must be trivially copyable and free of padding; a gap would
// shift every later field on the wire.
template <typename T>
void Append(std::vector<uint8_t>& out, const T& descriptor) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &descriptor, sizeof(T));
}

// Gives 5 for ALT_MIDI_ONLY and 7 for ALT_AUDIO; it must use the same test as the loop that emits
// the endpoints, or the interface descriptor would announce a wrong count.
uint8_t EndpointCount(uint8_t alternateSetting) {
    uint8_t n = 0;
    for (const EndpointInfo& e : ENDPOINTS) n += EndpointInSetting(e, alternateSetting) ? 1 : 0;
    return n;
}

}  // namespace

std::span<const EndpointInfo> Dx610Endpoints() {
    return ENDPOINTS;
}

// The pointer refers to the static table, so it stays valid and must not be freed; an unknown
// address gives null.
const EndpointInfo* FindEndpoint(uint8_t address) {
    for (const EndpointInfo& e : ENDPOINTS)
        if (e.address == address) return &e;
    return nullptr;
}

// A value other than ALT_AUDIO counts as the MIDI-only setting, even an unknown one, so validity
// has to be checked separately with IsAlternateSetting.
bool EndpointInSetting(const EndpointInfo& endpoint, uint8_t alternateSetting) {
    return alternateSetting == ALT_AUDIO || !endpoint.audioOnly;
}

bool IsAlternateSetting(uint8_t alternateSetting) {
    for (uint8_t a : ALTERNATE_SETTINGS)
        if (a == alternateSetting) return true;
    return false;
}

std::vector<uint8_t> DeviceDescriptor() {
    std::vector<uint8_t> out;
    Append(out, DEVICE);
    return out;
}

std::vector<uint8_t> ConfigurationDescriptor() {
    std::vector<uint8_t> out;
    USB_CONFIGURATION_DESCRIPTOR config = {
        sizeof(USB_CONFIGURATION_DESCRIPTOR),
        USB_CONFIGURATION_DESCRIPTOR_TYPE,
        0,
        1,
        DX610_CONFIGURATION,
        0,
        USB_CONFIG_BUS_POWERED | USB_CONFIG_SELF_POWERED,
        50,
    };
    Append(out, config);
    for (uint8_t alt : ALTERNATE_SETTINGS) {
        USB_INTERFACE_DESCRIPTOR interface = {
            sizeof(USB_INTERFACE_DESCRIPTOR),
            USB_INTERFACE_DESCRIPTOR_TYPE,
            DX610_INTERFACE,
            alt,
            EndpointCount(alt),
            0xFF,
            0x00,
            0x00,
            0,
        };
        Append(out, interface);
        for (const EndpointInfo& e : ENDPOINTS) {
            if (!EndpointInSetting(e, alt)) continue;
            USB_ENDPOINT_DESCRIPTOR endpoint = {
                sizeof(USB_ENDPOINT_DESCRIPTOR),
                USB_ENDPOINT_DESCRIPTOR_TYPE,
                e.address,
                e.type,
                e.maxPacket,
                e.interval,
            };
            Append(out, endpoint);
        }
    }
    // The length is known only now: 9 for the configuration, 9 + 5 * 7 = 44 for the MIDI-only
    // setting and 9 + 7 * 7 = 58 for the audio setting make 111 bytes.
    const auto total = static_cast<USHORT>(out.size());
    std::memcpy(out.data() + offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength), &total, sizeof(total));
    return out;
}

std::vector<uint8_t> StringDescriptor(uint8_t index) {
    if (index >= std::size(STRINGS)) return {};
    std::vector<uint8_t> out = {0, USB_STRING_DESCRIPTOR_TYPE};
    if (index == 0) {
        out.push_back(LANGID_US_ENGLISH & 0xFF);
        out.push_back(LANGID_US_ENGLISH >> 8);
    } else {
        // Widens each character to a UTF-16LE unit with a zero high byte, which is right for ASCII
        // text only. "DX-610" gives 2 + 6 * 2 = 14 bytes.
        for (char c : STRINGS[index]) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(0);
        }
    }
    // The length is a single byte, so a string may have at most 126 characters.
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

}  // namespace sim
