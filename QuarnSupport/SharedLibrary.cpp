#include "QuarnSupport/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace quarn {

SharedLibrary::SharedLibrary(std::string name, std::string soname)
    : name_(std::move(name)), soname_(std::move(soname)) {
    // Bound now, so that a missing symbol fails here rather than at some later call; local, so that its
    // symbols never resolve another library's references.
    handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw failure(soname_);
}

void* SharedLibrary::symbol(const char* symbolName) const {
    void* found = dlsym(handle_, symbolName);
    if (!found) throw failure(soname_ + " (" + symbolName + ")");
    return found;
}

QuarnError SharedLibrary::failure(const std::string& what) const {
    return QuarnError(name_ + " 라이브러리를 불러오지 못했다: " + what);
}

} // namespace quarn
