#include "usb-driver/playback.h"

// Not implemented yet: the playback transfers.
void DestroyPlaybackTransfers(FunctionDevice&) {}
