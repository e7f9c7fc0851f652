// Loading a module the way the host does on each system. On Windows the
// property list is the module's resource "PIPL" 16000 (US English), read
// before any code of the module runs; on Linux it is the .pipl file beside
// the shared object. A module that cannot be loaded, or whose property list
// cannot be read, is a LoadError.
#include <fstream>
#include <iterator>

#include "host_impl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

#if defined(_WIN32)

namespace {
constexpr WORD kPiplLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr int kPiplId = 16000;

std::string lastError() {
    return "Windows error " + std::to_string(GetLastError());
}
}  // namespace

void* openModule(const std::filesystem::path& path) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) throw LoadError("cannot load " + path.string() + ": " + lastError());
    return reinterpret_cast<void*>(module);
}

std::vector<unsigned char> readPropertyList(const std::filesystem::path& path) {
    // Mapped as resources only: nothing of the module runs while its property list is read.
    HMODULE module = LoadLibraryExW(path.wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) throw LoadError("cannot open " + path.string() + ": " + lastError());
    struct Close {
        HMODULE m;
        ~Close() { FreeLibrary(m); }
    } close{module};
    HRSRC found = FindResourceExW(module, L"PIPL", MAKEINTRESOURCEW(kPiplId), kPiplLanguage);
    if (found == nullptr) throw LoadError("there is no resource PIPL 16000 in US English");
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) throw LoadError("cannot read the PIPL resource");
    const auto* first = static_cast<const unsigned char*>(bytes);
    return std::vector<unsigned char>(first, first + size);
}

void* findEntryPoint(void* library, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str()));
}

void closeModule(void* library) {
    FreeLibrary(reinterpret_cast<HMODULE>(library));
}

#else

void* openModule(const std::filesystem::path& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        throw LoadError("cannot load " + path.string() + ": " + (why != nullptr ? why : "unknown error"));
    }
    return library;
}

std::vector<unsigned char> readPropertyList(const std::filesystem::path& path) {
    std::filesystem::path piplPath = path;
    piplPath.replace_extension(".pipl");
    std::ifstream in(piplPath, std::ios::binary);
    if (!in) throw LoadError("cannot read the property list " + piplPath.string());
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void* findEntryPoint(void* library, const std::string& name) {
    return dlsym(library, name.c_str());
}

void closeModule(void* library) {
    dlclose(library);
}

#endif

}  // namespace hostsim
