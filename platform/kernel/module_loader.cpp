/*
 * Keeps the list of loaded drivers with their service names and takes a driver from its entry
 * point to its removal. Loading looks for an entry point in the built-in table, then in the
 * library named by the registry, creates the driver object, runs the entry and lists the driver
 * once that succeeds. Unloading takes it off the list, waits for its work items, runs
 * DriverUnload, reports what is left behind and discards the object and image. One lock guards
 * both tables and is not held while driver code runs. Built-in drivers must be registered after
 * boot, which clears their table.
 */
#include "platform/kernel/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/code_range.h"
#include "platform/kernel/driver_image.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_workitem.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pnp_driver_database.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process_notify.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// A plain record that releases nothing when destroyed, so it can be copied or moved freely;
// Discard has to be called to give up the driver object and the image.
struct Module {
    std::string service;
    PDRIVER_OBJECT driver = nullptr;
    void* handle = nullptr;  // null for a built-in driver
    // The address range of the image, by which notify routines and pool blocks are matched to the
    // driver. Both ends stay null for a built-in driver.
    const void* begin = nullptr;
    const void* end = nullptr;
};

struct Loader {
    plat::HostMutex lock;
    std::map<std::string, PDRIVER_INITIALIZE> builtins;
    std::vector<Module> loaded;
};

Loader g_loader;

// Empty when the value is missing or not a string, which LoadDriver turns into
// STATUS_OBJECT_NAME_NOT_FOUND.
std::string ImagePath(const std::string& service) {
    std::optional<RegistryValue> value =
        RegistryGetValue(std::string(kServicesKey) + "\\" + service, "ImagePath");
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
    // The data is bytes, two to a UTF-16 unit, and may include the terminator: 12 bytes can be
    // five characters and a null, which the loop below cuts from six units to five.
    std::u16string text(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return ToUtf8(text);
}

// Must run before Discard, because it reads the driver object and the image's address range.
void CheckLeftovers(const Module& module) {
    const char* name = module.service.c_str();
    IoReportIrpsPendingInDriver(module.driver, "at driver unload");
    // The list head is read again on each pass, so the loop relies on IoDeleteDevice taking the
    // device off the driver's list.
    while (PDEVICE_OBJECT device = module.driver->DeviceObject) {
        VerifierReport("driver %s unloaded with device object %p still present", name,
                       static_cast<void*>(device));
        IoDeleteDevice(device);
    }
    if (!module.handle) return;
    // The real kernel would call into the unloaded code at the next process's start or end.
    if (size_t left = RemoveProcessNotifyRoutinesIn(module.begin, module.end))
        VerifierReport("driver %s unloaded with %zu process notify routines still registered", name, left);
    for (const PoolTagUsage& usage : PoolOutstandingForModule(module.begin, module.end))
        VerifierReport("driver %s unloaded with %zu pool blocks (%zu bytes) of tag '%s' that it allocated",
                       name, usage.count, usage.bytes, PoolTagText(usage.tag).c_str());
}

void Discard(Module& module) {
    IoDeleteDriverObject(module.driver);
    if (!module.handle) return;
    CodeAccountRemoveModule(module.begin);
    DriverImageRelease(module.handle);
}

}  // namespace

void RegisterBuiltinDriver(std::string_view service, PDRIVER_INITIALIZE entry) {
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    g_loader.builtins[std::string(service)] = entry;
}

PDRIVER_OBJECT FindLoadedDriver(std::string_view service) {
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    for (const Module& m : g_loader.loaded)
        if (m.service == service) return m.driver;
    return nullptr;
}

bool IsLoadedDriver(PDRIVER_OBJECT driver) {
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    for (const Module& m : g_loader.loaded)
        if (m.driver == driver) return true;
    return false;
}

std::vector<std::string> LoadedDrivers() {
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    std::vector<std::string> services;
    for (const Module& m : g_loader.loaded) services.push_back(m.service);
    return services;
}

NTSTATUS LoadDriver(std::string_view service, PDRIVER_OBJECT* driver) {
    *driver = FindLoadedDriver(service);
    if (*driver) return STATUS_SUCCESS;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) VerifierReport("LoadDriver at IRQL %u", KeGetCurrentIrql());
    Module module;
    module.service = service;
    PDRIVER_INITIALIZE entry = nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(g_loader.lock);
        auto it = g_loader.builtins.find(module.service);
        if (it != g_loader.builtins.end()) entry = it->second;
    }
    if (!entry) {
        std::string path = ImagePath(module.service);
        if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        std::string error;
        module.handle = DriverImageAcquire(path, &error);
        if (!module.handle) {
            VerifierReport("driver %s: cannot load %s: %s", module.service.c_str(), path.c_str(),
                           error.c_str());
            return STATUS_DLL_NOT_FOUND;
        }
        entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module.handle, "DriverEntry"));
        // The range is required as well as the entry point, since the checks at unload search by
        // it.
        if (!entry || !LoadedObjectRange(reinterpret_cast<void*>(entry), &module.begin, &module.end)) {
            DriverImageRelease(module.handle);
            return STATUS_PROCEDURE_NOT_FOUND;
        }
    }
    std::u16string serviceName = FromUtf8(module.service);
    std::u16string registryPath = FromUtf8(std::string(kServicesKey) + "\\" + module.service);
    // Lengths are in bytes without a terminator, so a four-letter service name gives 8. Both
    // strings point into locals of this call; a driver that wants the registry path after
    // DriverEntry has to copy it.
    UNICODE_STRING serviceKey{static_cast<USHORT>(serviceName.size() * 2),
                              static_cast<USHORT>(serviceName.size() * 2), serviceName.data()};
    UNICODE_STRING path{static_cast<USHORT>(registryPath.size() * 2),
                        static_cast<USHORT>(registryPath.size() * 2), registryPath.data()};
    module.driver = IoCreateDriverObject(serviceName, &serviceKey);
    if (!module.driver) {
        if (module.handle) DriverImageRelease(module.handle);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    module.driver->DriverInit = entry;
    module.driver->DriverStart = const_cast<void*>(module.begin);
    // For a built-in driver both ends are null and the size comes out as 0.
    module.driver->DriverSize =
        static_cast<ULONG>(static_cast<const char*>(module.end) - static_cast<const char*>(module.begin));
    if (module.handle) CodeAccountAddModule(module.service, module.begin);
    NTSTATUS status = entry(module.driver, &path);
    // A failed entry gets the checks and the clean-up but no DriverUnload call. The driver was not
    // yet listed, so there is nothing to take off the list.
    if (!NT_SUCCESS(status)) {
        CheckLeftovers(module);
        Discard(module);
        return status;
    }
    *driver = module.driver;
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    g_loader.loaded.push_back(std::move(module));
    return STATUS_SUCCESS;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
    Module module;
    {
        std::lock_guard<plat::HostMutex> guard(g_loader.lock);
        auto it = std::find_if(g_loader.loaded.begin(), g_loader.loaded.end(),
                               [driver](const Module& m) { return m.driver == driver; });
        if (it == g_loader.loaded.end()) return;
        module = std::move(*it);
        // Off the list before DriverUnload runs, so lookups no longer find the driver and a second
        // unload of it returns early.
        g_loader.loaded.erase(it);
    }
    // A routine still returning into the driver's code keeps the code there.
    IoWaitForDriverWorkItems(driver);
    if (driver->DriverUnload) driver->DriverUnload(driver);
    CheckLeftovers(module);
    Discard(module);
}

void ModuleLoaderBoot() {
    std::lock_guard<plat::HostMutex> guard(g_loader.lock);
    g_loader.builtins.clear();
    g_loader.loaded.clear();
}

void ModuleLoaderShutdown() {
    for (;;) {
        PDRIVER_OBJECT driver;
        {
            std::lock_guard<plat::HostMutex> guard(g_loader.lock);
            if (g_loader.loaded.empty()) return;
            // The newest driver goes first, so one loaded later is gone before those it may build
            // on. The lock is dropped before UnloadDriver, which takes it itself and shortens the
            // list.
            driver = g_loader.loaded.back().driver;
        }
        UnloadDriver(driver);
    }
}

}  // namespace plat
