/*
 * Finds a shared module on disk, opens it and calls its exported function to get the module's
 * table. folderFor picks the folder, and openTable turns a failed load or a missing entry into a
 * QuarnError.
 */
#include "QuarnSupport/OwnModule.h"

#include <dlfcn.h>

#include "QuarnSupport/QuarnError.h"

namespace quarn::OwnModule {

namespace {

QuarnError moduleLoadFailure(const std::string& engine, const std::string& file, const std::string& reason) {
    return QuarnError(engine + " 라이브러리를 불러오지 못했다: " + file + " (" + reason + ")");
}

// dlerror returns null when no error is recorded, and a std::string must not be built from null.
std::string lastLoadError() {
    const char* reason = dlerror();
    return reason ? reason : "?";
}

} // namespace

std::filesystem::path folderFor(const std::string& module) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = self.parent_path().parent_path() / "lib";
        // Checked for each module by name, so one that is absent here still comes from the build's
        // folder.
        if (std::filesystem::is_regular_file(installed / (module + ".so"), error)) return installed;
    }
    return builtFolder();
}

const void* openTable(const std::filesystem::path& folder, const std::string& engine,
                      const std::string& module, const char* entry) {
    const std::string file = module + ".so";
    const auto path = folder / file;
    // Local: the engine's symbols stay out of the program's scope. Never closed: engines keep threads and
    // caches that must not outlive their code.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw moduleLoadFailure(engine, file, lastLoadError());
    void* symbol = dlsym(handle, entry);
    if (!symbol) throw moduleLoadFailure(engine, file, entry);
    using Entry = const void* (*)();
    // load() casts the result to its table type unchecked, so the entry must return exactly that
    // struct.
    return reinterpret_cast<Entry>(symbol)();
}

} // namespace quarn::OwnModule
