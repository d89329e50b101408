#include "usb-driver/surface_report.h"

// Not implemented yet: the translation of the report.
void ProcessSurfaceReport(SurfaceState&, const UCHAR*, ULONG) {}
