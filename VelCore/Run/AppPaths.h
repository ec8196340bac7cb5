#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vel {

// Where Dravik keeps its own data: the data root, its named files and folders, and the run folders of
// saved outputs. Nothing is cached, so a change of DRAVIK_HOME takes effect at the next call; only the
// run folders and folders a caller asks for are created here.
class AppPaths {
  public:
    AppPaths() = delete;

    // DRAVIK_HOME when set and not empty (taken as it is), else $XDG_DATA_HOME/Dravik, else
    // ~/.local/share/Dravik. A folder path (trailing separator).
    static std::filesystem::path root();
    // The user's home folder: HOME when set and not empty, else the account's entry, else "/".
    static std::filesystem::path home();
    static std::filesystem::path state();
    static std::filesystem::path samples();
    static std::filesystem::path indexes();
    static std::filesystem::path outputs();
    static std::filesystem::path voice();
    static std::filesystem::path logs();
    static std::filesystem::path catalog();
    // root/indexes/(safe name).json
    static std::filesystem::path indexFile(std::string_view name);

    // A catalog id as one path component: "/" and ":" (and NUL, which would cut the name short) become
    // "-". An id that would then name no component or a special one ("", ".", "..") gets a "_" in front,
    // so it stays inside its parent.
    static std::string safeName(std::string_view id);

    // Whether `id` is a name the catalog may use for a folder: not empty, not "." or "..", and free of NUL.
    // Validation reports the others; `safeName` keeps them harmless all the same.
    static bool isFolderSafe(std::string_view id);

    // A file name a run saves under, made plain so that it cannot leave the run folder: "/" and NUL become
    // "-". An empty name or one of only dots cannot name a file and is refused with QuarnError.
    static std::string plainFileName(std::string_view name);

    // A new, empty run folder outputs/(safe scenario id)/(stamp of `at`), "-2", "-3", … appended while the
    // name is taken by anything. The leaf is made exclusively, so two programs never share one folder.
    // File-system errors are thrown (std::filesystem::filesystem_error).
    static std::filesystem::path newOutputFolder(std::string_view scenario,
                                                 std::chrono::system_clock::time_point at);

    // Creates `folder` and its missing parents; an existing folder is no error. Throws the file system's
    // error.
    static void ensure(const std::filesystem::path& folder);

    // `at` in the machine's time zone with Western digits and the Gregorian calendar, whatever the user's
    // locale. The format takes the date-pattern letters y, M, d, H, m, s (repeated for zero padding; "yy"
    // is the two-digit year); text in single quotes and every other character is copied.
    static std::string formatDate(std::string_view format, std::chrono::system_clock::time_point at);
    // "yyyyMMdd-HHmmss": the stamp of run folders.
    static std::string stamp(std::chrono::system_clock::time_point at);
};

} // namespace vel
