// Nothing else goes in this file: the test module links its own SaveSettings, and the linker then
// leaves this one out of it.
#include "usb-driver/control/settings_writer.h"

void SaveSettings(FunctionDevice& device, RegistryKeyObject& parameters) {
    SaveSurfaceSettings(device, parameters);
    SaveStartupSettings(device, parameters);
}
