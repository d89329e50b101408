// The settings the device reads from its service key's "Parameters": at construction (buffer size,
// MIDI-only mode, child suppression, start-up recall, input mode) and at start (tuner, surface). One
// table gives each value's name, the rule that accepts it and the default that replaces it; a value
// that is absent, of another type than REG_DWORD or outside its rule reads as the default.
#pragma once

#include "platform/classlib/registry_key_object.h"
#include "usb-driver/transfer/lockless_field.h"

enum class SettingRule : UCHAR {
    InRange,            // low to high inclusive
    PowerOfTwoInRange,  // a power of two from low to high
    NonZero,            // any value but 0 reads as 1
    EqualsOne,          // 1 reads as 1, any other value as 0
};

struct SettingEntry {
    PCWSTR name;
    SettingRule rule;
    ULONG low;
    ULONG high;
    ULONG defaultValue;
};

enum SettingId : ULONG {
    SETTING_ASIO_BUFFER_SIZE,
    SETTING_MIDI_ONLY_MODE,
    SETTING_NO_WDM,
    SETTING_RECALL_AT_BOOT,
    SETTING_BOOT_SNAPSHOT,
    SETTING_INPUT_MODE,
    SETTING_TUNER_INPUT_CHANNEL,
    SETTING_TUNING_STANDARD,
    SETTING_MASTER_FADER_MODE,
    SETTING_SURFACE_MODE,
    SETTING_COUNT
};

extern const SettingEntry SETTINGS[SETTING_COUNT];

// The value of the setting as its rule takes it; the default when the key is not open.
ULONG ReadSetting(RegistryKeyObject& parameters, SettingId id);
// Whether a read would take the value as stored, rather than fall back to the default.
bool SettingAccepts(SettingId id, ULONG value);
// Opens the driver's "Parameters" key for reading (a failure leaves it closed: every read gives defaults).
void OpenParameters(RegistryKeyObject& parameters);
// Opens "Parameters" for writing, creating it when missing; a failure leaves it closed.
void OpenParametersForWrite(RegistryKeyObject& parameters);
// Writes one REG_DWORD under "Parameters" at once, creating the key; errors are ignored. PASSIVE_LEVEL.
void WriteSetting(SettingId id, ULONG value);

// What the construction keeps of the settings besides the buffer size and the audio mode. The panel's
// requests write the start-up recall and the input mode while the settings writer reads them.
struct SettingsMembers {
    UCHAR noWdm = 0;
    LocklessField<UCHAR> recallAtBoot{0};
    LocklessField<UCHAR> bootSnapshot{0};  // slot 0-3 recalled at start when recallAtBoot is set
    LocklessField<ULONG> inputMode{0};     // 0 analog, 1 digital
};
