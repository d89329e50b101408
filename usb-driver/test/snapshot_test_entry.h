// A direct way in for tests to the snapshots and the settings writer, exported by the module beside
// the other test entries: save and recall a slot as the panel's requests do, mark the settings dirty,
// slow the writer's saves down, and see how many it made.
#pragma once

#include <cstdint>

#include "platform/kernel/io_types.h"

enum class Dx610SettingsOperation : uint32_t {
    SaveSnapshot,    // argument: slot; PASSIVE_LEVEL
    RecallSnapshot,  // argument: slot; PASSIVE_LEVEL
    MarkSettingsDirty,
    SetSaveTime,  // argument: device time in ms that each following save takes
    Probe,        // only the results below
};

struct Dx610SettingsCall {
    Dx610SettingsOperation operation;
    uint32_t argument;
    uint32_t saves;   // results of every call: saves finished since construction,
    uint32_t saving;  // 1 while one runs,
    uint32_t dirty;   // and the dirty flag that the next processed report takes
};

// Fails with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver.
using Dx610SettingsCallFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610SettingsCall* call);

inline constexpr char DX610_SETTINGS_CALL_EXPORT[] = "DX610TestSettingsCall";
