/*
 * Reads and writes the driver's settings through one table indexed by SettingId. A read opens the
 * key, queries the value by its table name, checks it against the rule and then normalizes it; a
 * failure at any step before that ends in the table's default. Writes go straight to the registry
 * without consulting the rule, so callers that care ask SettingAccepts first.
 */
#include "usb-driver/control/settings.h"

#include "platform/classlib/driver_base.h"
#include "usb-driver/asio/asio_channel.h"
#include "usb-driver/tuner/tuner.h"

// The rows must stay in the order of SettingId, which is the index. The low and high columns count
// only for the two range rules.
const SettingEntry SETTINGS[SETTING_COUNT] = {
    {u"AsioBufferSize", SettingRule::PowerOfTwoInRange, 256, 2048, ASIO_DEFAULT_BUFFER_SIZE},
    {u"MidiOnlyMode", SettingRule::EqualsOne, 0, 0, 0},
    {u"NoWdm", SettingRule::NonZero, 0, 0, 0},
    {u"RecallInMonSnapshotAtBoot", SettingRule::NonZero, 0, 0, 0},
    {u"InMonBootSnap", SettingRule::InRange, 0, 3, 0},
    {u"DX610 Input Mode", SettingRule::InRange, 0, 1, 0},
    {u"TunerInputChannel", SettingRule::InRange, 0, 3, 0},
    {u"TuningStandard", SettingRule::InRange, 430, 450, TUNING_STANDARD_DEFAULT},
    {u"MasterFaderMode", SettingRule::NonZero, 0, 0, 0},
    {u"SurfaceMode", SettingRule::InRange, 0, 1, 0},
};

namespace {

bool Accepts(const SettingEntry& entry, ULONG value) {
    switch (entry.rule) {
        case SettingRule::InRange: return value >= entry.low && value <= entry.high;
        case SettingRule::PowerOfTwoInRange:
            // A power of two shares no bit with its predecessor: 512 & 511 is 0, while 768 & 767
            // is 512 and is refused. Zero would pass this test, but the lower bound of 256 stops
            // it.
            return value >= entry.low && value <= entry.high && (value & (value - 1)) == 0;
        case SettingRule::NonZero:
        case SettingRule::EqualsOne: return true;
    }
    return false;
}

// Reduces flag settings to 0 or 1: a stored 2 reads as 1 under NonZero but as 0 under EqualsOne.
ULONG Taken(const SettingEntry& entry, ULONG value) {
    switch (entry.rule) {
        case SettingRule::NonZero: return value != 0 ? 1 : 0;
        case SettingRule::EqualsOne: return value == 1 ? 1 : 0;
        default: return value;
    }
}

}  // namespace

bool SettingAccepts(SettingId id, ULONG value) {
    return Accepts(SETTINGS[id], value);
}

ULONG ReadSetting(RegistryKeyObject& parameters, SettingId id) {
    const SettingEntry& entry = SETTINGS[id];
    ULONG value = 0;
    // The order matters: the query needs an open key, and the value is judged only once the query
    // has succeeded.
    if (!parameters.IsOpen() || !NT_SUCCESS(parameters.QueryDword(entry.name, &value)) ||
        !Accepts(entry, value))
        return entry.defaultValue;
    return Taken(entry, value);
}

void OpenParameters(RegistryKeyObject& parameters) {
    DriverBase* driver = DriverBase::Current();
    if (driver) parameters.Open(driver->RegistryPath(), u"Parameters", KEY_READ);
}

void OpenParametersForWrite(RegistryKeyObject& parameters) {
    DriverBase* driver = DriverBase::Current();
    if (driver) parameters.Open(driver->RegistryPath(), u"Parameters", KEY_READ | KEY_WRITE, true);
}

// Stores the value as given; one outside its rule, such as a TuningStandard of 460, reads back as
// the default.
void WriteSetting(SettingId id, ULONG value) {
    RegistryKeyObject parameters;
    OpenParametersForWrite(parameters);
    if (parameters.IsOpen()) parameters.WriteDword(SETTINGS[id].name, value);
}
