#pragma once

#include <string>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// A C library opened with dlopen on first use instead of linked, so that programs load it only when they
// run the code that needs it. Never closed: threads and callbacks may still run in its code, and the
// library is wanted again by the next use anyway. Resolving may happen from any thread.
class SharedLibrary {
  public:
    // Opens `soname` with every symbol bound now and none shared with later libraries. Throws QuarnError
    // "<name> 라이브러리를 불러오지 못했다: <soname>", `name` saying which library it is ("FFmpeg").
    SharedLibrary(std::string name, std::string soname);

    // Points `function` at the library's symbol `symbolName`; throws QuarnError as the constructor does,
    // with " (<symbolName>)" after the soname.
    template <typename Function> void resolve(const char* symbolName, Function& function) const {
        function = reinterpret_cast<Function>(symbol(symbolName));
    }

    const std::string& soname() const { return soname_; }

  private:
    void* symbol(const char* symbolName) const;
    QuarnError failure(const std::string& what) const;

    std::string name_;
    std::string soname_;
    void* handle_ = nullptr;
};

} // namespace quarn
