#include "platform/win32/module_api.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/image_snapshot.h"
#include "platform/kernel/io_file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/win_error.h"

namespace {

struct Copy {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    int fd = -1;
};

// An instance of a file whose unloaded instances are kept (KeepUnloadedInstances).
struct KeptInstance {
    Copy copy;
    void* handle = nullptr;
    HMODULE base = nullptr;
    PDLL_ENTRY_POINT entry = nullptr;
    plat::ImageSnapshot snapshot;  // taken before its first attach
    bool loaded = true;
};

struct LoadedModule {
    PEPROCESS process = nullptr;
    std::string path;  // as the process named it
    void* handle = nullptr;
    HMODULE base = nullptr;
    PDLL_ENTRY_POINT entry = nullptr;
    unsigned loads = 0;
    Copy copy;                     // the file this instance was mapped from
    KeptInstance* kept = nullptr;  // when the instance stays mapped once unloaded
};

plat::HostMutex g_lock;
std::vector<LoadedModule> g_modules;
std::vector<std::string> g_keptFiles;               // under g_lock
std::vector<std::unique_ptr<KeptInstance>> g_kept;  // under g_lock; never freed

// In one read: a character at a time, a sanitized build took tens of milliseconds for a module.
std::vector<char> ReadFile(const std::string& path, std::streamoff limit = -1) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    std::streamoff size = file.tellg();
    if (limit >= 0 && size > limit) size = limit;
    if (size <= 0) return {};
    std::vector<char> image(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(image.data(), size)) return {};
    return image;
}

ElfW(Addr) EntryAddress(const std::vector<char>& image) {
    if (image.size() < sizeof(ElfW(Ehdr))) return 0;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_type != ET_DYN) return 0;
    return header->e_entry;
}

// The host's loader maps a file once however often it is opened (it knows a file by its inode), so
// an instance per process needs a file per instance. Each is a copy in memory, opened by its
// descriptor; a copy whose instance was unloaded serves the next load of the same file, which then
// maps it afresh without copying it again.
std::vector<Copy> g_freeCopies;  // under g_lock

bool SameFile(const Copy& copy, const std::string& path, const struct stat& st) {
    return copy.path == path && copy.device == st.st_dev && copy.inode == st.st_ino &&
           copy.size == st.st_size && copy.modified.tv_sec == st.st_mtim.tv_sec &&
           copy.modified.tv_nsec == st.st_mtim.tv_nsec;
}

Copy MakeCopy(const std::string& path) {
    Copy copy;
    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return copy;
    struct stat st {};
    if (fstat(source, &st) != 0) {
        close(source);
        return copy;
    }
    copy = {path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, -1};
    const int fd = memfd_create(std::filesystem::path(path).filename().c_str(), MFD_CLOEXEC);
    off_t left = st.st_size;
    while (fd >= 0 && left > 0) {
        const ssize_t sent = sendfile(fd, source, nullptr, static_cast<size_t>(left));
        if (sent <= 0) break;
        left -= sent;
    }
    close(source);
    if (fd >= 0 && left == 0)
        copy.fd = fd;
    else if (fd >= 0)
        close(fd);
    return copy;
}

// Named through the process's number rather than "self", so that a symbolizer run for a report can
// read the module too.
std::string CopyPath(const Copy& copy) {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copy.fd);
}

void* OpenInstance(const std::string& path, Copy* copy) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        auto it = std::find_if(g_freeCopies.begin(), g_freeCopies.end(),
                               [&](const Copy& c) { return SameFile(c, path, st); });
        if (it != g_freeCopies.end()) {
            *copy = *it;
            g_freeCopies.erase(it);
        }
    }
    if (copy->fd < 0) *copy = MakeCopy(path);
    if (copy->fd < 0) return nullptr;
    void* handle = dlopen(CopyPath(*copy).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        close(copy->fd);
        copy->fd = -1;
    }
    return handle;
}

// The copy serves again only once its instance is gone from the process; one the host's loader keeps
// mapped would come back with the old instance's data.
void ReleaseCopy(Copy copy) {
    if (copy.fd < 0) return;
    if (void* still = dlopen(CopyPath(copy).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        close(copy.fd);
        return;
    }
    std::lock_guard<plat::HostMutex> guard(g_lock);
    g_freeCopies.push_back(std::move(copy));
}

LoadedModule* Find(PEPROCESS process, HMODULE base) {
    for (LoadedModule& m : g_modules)
        if (m.process == process && m.base == base) return &m;
    return nullptr;
}

// The host runs a module's static destructors at exit, loaded or not: its code is in reach again for them.
void OpenKeptCode() {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    for (const std::unique_ptr<KeptInstance>& kept : g_kept) kept->snapshot.SetCodeReachable(true);
}

// As std::filesystem::path's stem() has it, without the path's parse and copies on every load.
std::string_view FileStem(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return name;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool Kept(const std::string& path) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    return std::find(g_keptFiles.begin(), g_keptFiles.end(), path) != g_keptFiles.end();
}

// An unloaded instance of the file, taken back as a fresh mapping would have it.
bool TakeKeptInstance(const std::string& path, LoadedModule* module) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    KeptInstance* kept = nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        for (const std::unique_ptr<KeptInstance>& k : g_kept)
            if (!k->loaded && SameFile(k->copy, path, st)) {
                kept = k.get();
                kept->loaded = true;
                break;
            }
    }
    if (!kept) return false;
    kept->snapshot.SetCodeReachable(true);
    kept->snapshot.Restore();
    module->handle = kept->handle;
    module->base = kept->base;
    module->entry = kept->entry;
    module->copy = kept->copy;
    module->kept = kept;
    return true;
}

// A new instance: a copy of the file (or a copy whose instance is gone) mapped by the host's loader.
bool MapInstance(const std::string& path, LoadedModule* module) {
    if (TakeKeptInstance(path, module)) return true;
    // The entry point is all a load needs of the image itself.
    std::vector<char> image = ReadFile(path, sizeof(ElfW(Ehdr)));
    Copy copy;
    void* handle = image.empty() ? nullptr : OpenInstance(path, &copy);
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        if (handle) {
            dlclose(handle);
            ReleaseCopy(copy);
        }
        return false;
    }
    module->handle = handle;
    module->base = reinterpret_cast<HMODULE>(map->l_addr);
    module->entry = nullptr;
    if (ElfW(Addr) entry = EntryAddress(image))
        module->entry = reinterpret_cast<PDLL_ENTRY_POINT>(map->l_addr + entry);
    module->copy = copy;
    module->kept = nullptr;
    if (!Kept(path)) return true;
    auto kept = std::make_unique<KeptInstance>();
    kept->copy = copy;
    kept->handle = handle;
    kept->base = module->base;
    kept->entry = module->entry;
    kept->snapshot = plat::ImageSnapshot(handle, path);
    module->kept = kept.get();
    std::lock_guard<plat::HostMutex> guard(g_lock);
    // Registered after the first kept module's own destructors, so it runs before them.
    if (g_kept.empty()) std::atexit(OpenKeptCode);
    g_kept.push_back(std::move(kept));
    return true;
}

void UnmapInstance(const LoadedModule& module) {
    if (module.kept) {
        module.kept->snapshot.SetCodeReachable(false);
        std::lock_guard<plat::HostMutex> guard(g_lock);
        module.kept->loaded = false;
        return;
    }
    dlclose(module.handle);
    ReleaseCopy(module.copy);
}

void Unload(const LoadedModule& module) {
    if (module.entry) module.entry(module.base, DLL_PROCESS_DETACH, nullptr);
    plat::CodeAccountRemoveModuleAt(reinterpret_cast<uintptr_t>(module.base));
    UnmapInstance(module);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PEPROCESS process = plat::CurrentProcess();
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        for (LoadedModule& m : g_modules)
            if (m.process == process && m.path == fileName) {
                ++m.loads;
                return m.base;
            }
    }
    LoadedModule module;
    if (!MapInstance(fileName, &module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    module.process = process;
    module.path = fileName;
    module.loads = 1;
    const auto base = reinterpret_cast<uintptr_t>(module.base);
    plat::CodeAccountAddModuleAt(FileStem(module.path), base);
    // The entry runs outside the lock: it may load other modules.
    if (module.entry && !module.entry(module.base, DLL_PROCESS_ATTACH, nullptr)) {
        module.entry(module.base, DLL_PROCESS_DETACH, nullptr);
        plat::CodeAccountRemoveModuleAt(base);
        UnmapInstance(module);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    std::lock_guard<plat::HostMutex> guard(g_lock);
    g_modules.push_back(module);
    return module.base;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    void* handle = nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        if (LoadedModule* m = Find(plat::CurrentProcess(), module)) handle = m->handle;
    }
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = procName ? dlsym(handle, procName) : nullptr;
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    LoadedModule gone;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        LoadedModule* m = Find(plat::CurrentProcess(), module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--m->loads > 0) return TRUE;
        gone = *m;
        g_modules.erase(g_modules.begin() + (m - g_modules.data()));
    }
    Unload(gone);
    return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    if (Find(plat::CurrentProcess(), module)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace plat::win32 {

void UnloadProcessModules(PEPROCESS process) {
    for (;;) {
        LoadedModule gone;
        {
            std::lock_guard<plat::HostMutex> guard(g_lock);
            auto last = std::find_if(g_modules.rbegin(), g_modules.rend(),
                                     [process](const LoadedModule& m) { return m.process == process; });
            if (last == g_modules.rend()) return;
            gone = *last;
            g_modules.erase(std::next(last).base());
        }
        ProcessContext in(process);
        Unload(gone);
    }
}

void KeepUnloadedInstances(const char* fileName) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    if (std::find(g_keptFiles.begin(), g_keptFiles.end(), fileName) == g_keptFiles.end())
        g_keptFiles.emplace_back(fileName);
}

size_t LoadedModuleCount(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    return static_cast<size_t>(
        std::count_if(g_modules.begin(), g_modules.end(),
                      [process](const LoadedModule& m) { return m.process == process; }));
}

std::vector<std::string> ModuleExports(const char* fileName) {
    std::vector<std::string> names;
    std::vector<char> image = ReadFile(fileName);
    if (image.size() < sizeof(ElfW(Ehdr))) return names;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return names;
    auto in = [&](size_t offset, size_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!in(header->e_shoff, size_t{header->e_shnum} * sizeof(ElfW(Shdr)))) return names;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(image.data() + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const ElfW(Shdr)& symtab = sections[i];
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= header->e_shnum) continue;
        const ElfW(Shdr)& strtab = sections[symtab.sh_link];
        if (!in(symtab.sh_offset, symtab.sh_size) || !in(strtab.sh_offset, strtab.sh_size)) return names;
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(image.data() + symtab.sh_offset);
        for (size_t k = 0; k < symtab.sh_size / sizeof(ElfW(Sym)); ++k) {
            const ElfW(Sym)& s = symbols[k];
            const unsigned bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT || s.st_name >= strtab.sh_size)
                continue;
            names.emplace_back(image.data() + strtab.sh_offset + s.st_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace plat::win32
