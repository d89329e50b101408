// Nothing else goes in this file: the test module links its own RunPitchAnalysis, and the linker then
// leaves this one out of it.
#include "usb-driver/tuner/tuner.h"

void RunPitchAnalysis(DeviceWorkItem& item, FunctionDevice& device) {
    AnalyzeTunerBlock(item, device);
}
