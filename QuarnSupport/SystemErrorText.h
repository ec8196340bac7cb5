#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace quarn {

// The Korean words for an errno value ("권한이 없다" for EACCES); the C library's own text for the rare
// ones without.
std::string systemErrorText(int error);
// The Korean words for an errno value, none for the rare ones without: for texts that must hold no other
// language.
std::optional<std::string> koreanSystemErrorText(int error);

// File problems no errno value names, carried in a std::error_code like the system's own.
enum class FileProblem {
    // The name is taken by something that is not a folder, where a folder is wanted.
    notAFolder = 1,
};
const std::error_category& fileProblemCategory();
std::error_code make_error_code(FileProblem problem);

// The Korean words for any error code: the system's codes as above, ours in their own words.
std::string systemErrorText(const std::error_code& error);

} // namespace quarn

template <> struct std::is_error_code_enum<quarn::FileProblem> : std::true_type {};
