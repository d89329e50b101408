#include "platform/kernel/driver_image.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/image_snapshot.h"

namespace plat {
namespace {

struct Image {
    void* handle = nullptr;
    int users = 0;
    ImageSnapshot snapshot;  // as first mapped; the code out of reach while no load holds the image
};

struct Images {
    plat::HostMutex lock;
    std::map<std::string, Image> byPath;
};

Images g_images;

// The host runs a module's static destructors at exit, loaded or not: its code is in reach again for them.
void OpenAllCode() {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    for (const auto& [path, image] : g_images.byPath) image.snapshot.SetCodeReachable(true);
}

}  // namespace

void* DriverImageAcquire(const std::string& path, std::string* error) {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    auto it = g_images.byPath.find(path);
    if (it != g_images.byPath.end()) {
        Image& image = it->second;
        if (image.users++ == 0) {
            image.snapshot.SetCodeReachable(true);
            image.snapshot.Restore();
        }
        return image.handle;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc keeps the dlerror text per thread
        *error = dlerror();
        return nullptr;
    }
    Image& image = g_images.byPath[path];
    image.handle = handle;
    image.users = 1;
    image.snapshot = ImageSnapshot(handle, path);
    // Registered after the module's own destructors, so it runs before them.
    std::atexit(OpenAllCode);
    return handle;
}

void DriverImageRelease(void* handle) {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    for (auto& [path, image] : g_images.byPath)
        if (image.handle == handle && image.users > 0) {
            if (--image.users == 0) image.snapshot.SetCodeReachable(false);
            return;
        }
}

}  // namespace plat
