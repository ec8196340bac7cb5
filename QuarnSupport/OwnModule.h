#pragma once

#include <filesystem>
#include <string>

namespace quarn::OwnModule {

// Our own shared modules (<name>.so): the code that calls an engine library with a C++ interface (OpenCV,
// Tesseract, poppler), built apart so that a program loads the engine the first time that code runs
// instead of at its start. A module exports one extern "C" function that returns its table of functions,
// a struct of plain function pointers that both sides compile from one header. Programs and modules share
// the compiler and libstdc++, so the functions take and return our value types, and exceptions (QuarnError
// among them) cross as they would inside one library.
//
// A table type names its module: `static constexpr const char* engine` (the library it calls, for errors),
// `module` (the file name without ".so") and `entry` (the exported function).

// The folder the build puts the modules in: an absolute path, never one taken from the environment or the
// working directory.
std::filesystem::path builtFolder();
// Where `module` is loaded from: the installed application's lib folder beside its program's folder
// (Contents/lib for Contents/Linux/Dravik) when the module is there, else the build's folder.
std::filesystem::path folderFor(const std::string& module);

// Opens <folder>/<module>.so (now, its symbols kept to itself; never closed) and returns what its `entry`
// returns. Throws QuarnError "<engine> 라이브러리를 불러오지 못했다: <module>.so (<reason>)", the reason
// naming the missing file or library, or the entry when the module lacks it.
const void* openTable(const std::filesystem::path& folder, const std::string& engine,
                      const std::string& module, const char* entry);

template <typename Table> const Table& load(const std::filesystem::path& folder) {
    return *static_cast<const Table*>(openTable(folder, Table::engine, Table::module, Table::entry));
}

// The process's table from the built folder, loaded on the first call from any thread; a failure throws as
// openTable does and is tried again on the next call.
template <typename Table> const Table& loaded() {
    // A static whose initialisation throws is initialised again on the next call; concurrent first calls
    // wait for the one that loads.
    static const Table& table = load<Table>(folderFor(Table::module));
    return table;
}

} // namespace quarn::OwnModule
