#include "usb-driver/tuner.h"

// Not implemented yet: the tuner's collection and its pitch analysis.
void CollectTunerSamples(FunctionDevice&, const UCHAR*, ULONG) {}
