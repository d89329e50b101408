// Driver files mapped into the host process. A file is mapped at its first load and kept: the
// sanitizers record an image's globals each time it is mapped and never free that record, so mapping
// the file anew for every load would grow the process by it at every device start. A later load
// starts from the writable data as the first mapping left it, as mapping the file again would; while
// no load holds it, its code is out of reach, so that a call into an unloaded driver still faults.
#pragma once

#include <string>

namespace plat {

// The file's image (a dlopen handle), its writable data as a fresh mapping has it; null with the
// loader's message in *error when the file cannot be mapped. An image still held by an earlier load
// is shared with it, as the host's loader would.
void* DriverImageAcquire(const std::string& path, std::string* error);
// The load that acquired the image is over; the image stays mapped for the next one.
void DriverImageRelease(void* handle);

}  // namespace plat
