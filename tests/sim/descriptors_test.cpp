// The device's USB face: descriptors as a host parses them, and which endpoints answer in which setting.
// Packed descriptor fields are copied out before comparing: a reference to one may be misaligned.
#include <cstring>
#include <map>
#include <string>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

// Checks what the model tells a host about itself and how it obeys the host's choice of
// configuration and alternate setting. GetDescriptor returns raw bytes, and ParseSettings turns a
// configuration block into one ParsedSetting per alternate setting for the descriptor tests to
// compare with the declared endpoints. The later tests drive the model itself: SetConfiguration
// has to succeed before SetInterface can, and the chosen setting decides which endpoints answer a
// transfer. The fixture gives each test its own model, so no selection carries over.
struct ParsedSetting {
    USB_INTERFACE_DESCRIPTOR interface;
    std::map<uint8_t, USB_ENDPOINT_DESCRIPTOR> endpoints;
};

// Walks the configuration by bLength as a host does; endpoints belong to the interface before them.
std::map<uint8_t, ParsedSetting> ParseSettings(const std::vector<uint8_t>& config) {
    std::map<uint8_t, ParsedSetting> settings;
    // Points into settings and stays valid while more settings are inserted, because std::map does
    // not move its nodes. While it is null, an endpoint descriptor that comes before the first
    // interface is skipped.
    ParsedSetting* current = nullptr;
    // Two bytes must remain for the length and type reads below; a single trailing byte ends the
    // walk.
    for (size_t at = 0; at + 2 <= config.size();) {
        const uint8_t length = config[at];
        const uint8_t type = config[at + 1];
        EXPECT_GE(length, 2u);
        // The expectation above records a bad length but does not leave the function. Without this
        // break a length of 0 would never advance at, and the loop would not end.
        if (length < 2 || at + length > config.size()) break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            USB_INTERFACE_DESCRIPTOR d;
            std::memcpy(&d, &config[at], sizeof(d));
            // The alternate setting alone is key enough while the configuration has one interface,
            // which the configuration test checks through bNumInterfaces.
            current = &settings[d.bAlternateSetting];
            current->interface = d;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && current) {
            USB_ENDPOINT_DESCRIPTOR d;
            std::memcpy(&d, &config[at], sizeof(d));
            // The address includes the direction bit. A repeated address overwrites its entry, so
            // the map would end up smaller than bNumEndpoints and the comparison in the
            // configuration test would fail.
            current->endpoints[d.bEndpointAddress] = d;
        }
        at += length;
    }
    return settings;
}

class DescriptorTest : public ModelTest {};

TEST_F(DescriptorTest, DeviceDescriptorHasOneConfiguration) {
    const std::vector<uint8_t> bytes = model.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0);
    // Stops the test on a wrong size, because the memcpy below reads sizeof(d) bytes from the
    // vector.
    ASSERT_EQ(bytes.size(), sizeof(USB_DEVICE_DESCRIPTOR));
    USB_DEVICE_DESCRIPTOR d;
    std::memcpy(&d, bytes.data(), sizeof(d));
    EXPECT_EQ(d.bLength, 18);
    EXPECT_EQ(d.bDescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
    EXPECT_EQ(d.bNumConfigurations, 1);
    EXPECT_EQ(d.bMaxPacketSize0, 64);
}

TEST_F(DescriptorTest, ConfigurationHoldsBothAlternateSettings) {
    const std::vector<uint8_t> config = model.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0);
    ASSERT_GE(config.size(), sizeof(USB_CONFIGURATION_DESCRIPTOR));
    USB_CONFIGURATION_DESCRIPTOR c;
    std::memcpy(&c, config.data(), sizeof(c));
    // wTotalLength counts the configuration descriptor and everything behind it, so it has to
    // match the whole returned block.
    EXPECT_EQ(size_t{c.wTotalLength}, config.size());
    EXPECT_EQ(c.bNumInterfaces, 1);
    EXPECT_EQ(c.bConfigurationValue, DX610_CONFIGURATION);

    const auto settings = ParseSettings(config);
    // Must stop here if a setting is absent, since settings.at() below would throw.
    ASSERT_EQ(settings.size(), 2u);
    for (const auto& [alt, s] : settings) {
        EXPECT_EQ(s.interface.bInterfaceNumber, DX610_INTERFACE);
        EXPECT_EQ(s.interface.bNumEndpoints, s.endpoints.size()) << "alternate setting " << int(alt);
    }

    const ParsedSetting& midiOnly = settings.at(ALT_MIDI_ONLY);
    // Five endpoints here against seven in the audio setting: audio adds the capture and playback
    // endpoints, and the last loop of the test checks that the other five are still there.
    EXPECT_EQ(midiOnly.endpoints.size(), 5u);
    for (const auto& [address, e] : midiOnly.endpoints)
        EXPECT_NE(e.bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_ISOCHRONOUS) << int(address);

    const ParsedSetting& audio = settings.at(ALT_AUDIO);
    EXPECT_EQ(audio.endpoints.size(), 7u);
    for (uint8_t iso : {EP_CAPTURE, EP_PLAYBACK}) {
        ASSERT_TRUE(audio.endpoints.count(iso)) << int(iso);
        const USB_ENDPOINT_DESCRIPTOR& e = audio.endpoints.at(iso);
        EXPECT_EQ(e.bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_ISOCHRONOUS);
        // A stereo frame takes 6 bytes, so 300 bytes hold 50 frames, above the 44 or 45 of an
        // ordinary packet.
        EXPECT_GE(int{e.wMaxPacketSize}, 300);
        EXPECT_EQ(e.bInterval, 1);
    }
    EXPECT_TRUE(USB_ENDPOINT_DIRECTION_IN(EP_CAPTURE));
    EXPECT_TRUE(USB_ENDPOINT_DIRECTION_OUT(EP_PLAYBACK));
    for (const auto& [address, e] : midiOnly.endpoints) EXPECT_TRUE(audio.endpoints.count(address));
}

TEST_F(DescriptorTest, EndpointTypesAndSurfaceInterval) {
    const auto settings = ParseSettings(model.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0));
    const auto& endpoints = settings.at(ALT_AUDIO).endpoints;
    struct Case {
        uint8_t address;
        UCHAR type;
    };
    const Case cases[] = {
        {EP_FPGA, USB_ENDPOINT_TYPE_BULK},         {EP_REGISTERS, USB_ENDPOINT_TYPE_BULK},
        {EP_MIDI_OUT, USB_ENDPOINT_TYPE_BULK},     {EP_MIDI_IN, USB_ENDPOINT_TYPE_BULK},
        {EP_SURFACE, USB_ENDPOINT_TYPE_INTERRUPT},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(endpoints.count(c.address)) << int(c.address);
        EXPECT_EQ(endpoints.at(c.address).bmAttributes & USB_ENDPOINT_TYPE_MASK, c.type) << int(c.address);
    }
    EXPECT_EQ(endpoints.at(EP_SURFACE).bInterval, SURFACE_INTERVAL_MS);
    EXPECT_GE(size_t{endpoints.at(EP_SURFACE).wMaxPacketSize}, SURFACE_REPORT_BYTES);
    EXPECT_GE(int{endpoints.at(EP_MIDI_IN).wMaxPacketSize}, 64);
}

TEST_F(DescriptorTest, Strings) {
    const std::vector<uint8_t> languages = model.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 0, 0);
    // String index 0 is the language table: total length 4, the type, then one language id with
    // the low byte first, so 0x09 0x04 reads as 0x0409, US English.
    EXPECT_EQ(languages, (std::vector<uint8_t>{4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04}));

    const std::vector<uint8_t> product =
        model.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 2, LANGID_US_ENGLISH);
    ASSERT_GE(product.size(), 2u);
    EXPECT_EQ(product[0], product.size());
    std::string text;
    // The text starts behind the length and type bytes as two-byte units, low byte first, and only
    // the low byte is kept, which is enough for ASCII. The six characters of the name come from
    // offsets 2 to 13.
    for (size_t i = 2; i + 1 < product.size(); i += 2) text += static_cast<char>(product[i]);
    EXPECT_EQ(text, "DX-610");

    // An unknown string index gives an empty result, and so does asking for an interface
    // descriptor by itself, which a host gets only as part of the configuration block.
    EXPECT_TRUE(model.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 9, LANGID_US_ENGLISH).empty());
    EXPECT_TRUE(model.GetDescriptor(USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0).empty());
}

TEST_F(DescriptorTest, ConfigurationAndInterfaceSelection) {
    EXPECT_FALSE(model.SetInterface(DX610_INTERFACE, ALT_AUDIO)) << "not configured yet";
    EXPECT_FALSE(model.SetConfiguration(2));
    ASSERT_TRUE(model.SetConfiguration(DX610_CONFIGURATION));
    // Selecting a configuration also puts the interface into its first setting, without a
    // SetInterface call.
    EXPECT_EQ(model.State().alternateSetting, ALT_MIDI_ONLY);
    // Each of these two calls has one wrong argument: first a setting that does not exist on the
    // right interface, then a valid setting on an interface that does not exist.
    EXPECT_FALSE(model.SetInterface(DX610_INTERFACE, 1));
    EXPECT_FALSE(model.SetInterface(1, ALT_AUDIO));
    EXPECT_TRUE(model.SetInterface(DX610_INTERFACE, ALT_AUDIO));
    EXPECT_EQ(model.State().alternateSetting, ALT_AUDIO);
    // Configuration 0 is the standard request for going back to the unconfigured state, so it is
    // accepted where 2 was refused.
    EXPECT_TRUE(model.SetConfiguration(0));
    EXPECT_EQ(model.State().configuration, 0);
}

TEST_F(DescriptorTest, EndpointsAnswerOnlyInTheirSetting) {
    std::vector<uint8_t> packet(ISO_MAX_PACKET);
    const std::vector<uint8_t> midi = {0x09, 0x90, 0x3C, 0x64};
    // Both lambdas capture by reference, so the same call can be repeated in each state and uses
    // the frame number of that moment.
    auto capture = [&] { return model.IsochIn(EP_CAPTURE, frame, packet).usbdStatus; };
    auto midiOut = [&] { return model.BulkOrInterruptOut(EP_MIDI_OUT, midi).usbdStatus; };

    EXPECT_EQ(midiOut(), USBD_STATUS_DEV_NOT_RESPONDING) << "unconfigured";
    Enumerate(ALT_MIDI_ONLY);
    EXPECT_EQ(midiOut(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(capture(), USBD_STATUS_DEV_NOT_RESPONDING) << "no isochronous endpoints in setting 0";
    // Enumerating again on a configured device is allowed and moves it from one setting to the
    // other.
    Enumerate(ALT_AUDIO);
    EXPECT_EQ(capture(), USBD_STATUS_SUCCESS);

    // Calls that do not fit the endpoint's type or direction.
    EXPECT_EQ(model.BulkOrInterruptOut(EP_CAPTURE, midi).usbdStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_OUT, packet).usbdStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(model.IsochOut(EP_CAPTURE, frame, packet).usbdStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(model.BulkOrInterruptOut(0x08, midi).usbdStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(DescriptorTest, BusResetDeconfiguresButKeepsTheFpga) {
    // The FPGA has to be loaded before the reset, or the last expectation would have nothing to
    // show. A reset leaves the power on, so only the USB selection is lost.
    Start();
    model.BusReset();
    const DeviceState s = model.State();
    EXPECT_EQ(s.configuration, 0);
    EXPECT_EQ(s.alternateSetting, 0);
    EXPECT_TRUE(s.fpga.configured);
}

}  // namespace
}  // namespace sim::test
