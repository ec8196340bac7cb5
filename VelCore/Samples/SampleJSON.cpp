#include "VelCore/Samples/SampleJSON.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/RegularFile.h"

namespace vel::SampleJSON {

namespace {

// Outside strings JSON text holds no "/", so escaping every one escapes exactly those inside strings
// (keys included).
std::string withEscapedSlashes(std::string text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (char character : text) {
        if (character == '/') escaped += '\\';
        escaped += character;
    }
    return escaped;
}

// Without recursion: catalog values may nest deeply.
bool numbersAreFinite(const nlohmann::json& value) {
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* current = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) return false;
        if (current->is_structured()) {
            for (const auto& element : *current)
                pending.push_back(&element);
        }
    }
    return true;
}

} // namespace

std::string dataText(const nlohmann::json& value) {
    return value.dump(2);
}

std::string manifestText(const nlohmann::json& value) {
    return withEscapedSlashes(value.dump(2));
}

std::optional<std::string> canonicalText(const nlohmann::json& value) {
    if (!numbersAreFinite(value)) return std::nullopt;
    try {
        return withEscapedSlashes(value.dump());
    } catch (const nlohmann::json::exception&) {
        // type_error.316: a text that is not UTF-8.
        return std::nullopt;
    }
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    // Not blocking and not truncating before the file is known to be a regular one: a FIFO would hold
    // the opening for good, a device would take the bytes.
    const int descriptor =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (descriptor < 0) {
        const int openError = errno;
        // A FIFO without a reader refuses a non-blocking opening (ENXIO): said as what it is.
        if (auto kind = quarn::specialFileKind(file)) throw quarn::NotRegularFileError(file, *kind);
        throw std::filesystem::filesystem_error("open", file,
                                                std::error_code(openError, std::generic_category()));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw quarn::NotRegularFileError(file, quarn::specialFileKind(status.st_mode).value_or("특수 파일"));
    }
    if (::ftruncate(descriptor, 0) != 0) {
        const int truncateError = errno;
        ::close(descriptor);
        throw std::filesystem::filesystem_error("truncate", file,
                                                std::error_code(truncateError, std::generic_category()));
    }
    const bool written = quarn::writeAll(descriptor, bytes);
    const int writeError = errno;
    const bool closed = ::close(descriptor) == 0;
    if (!written || !closed) {
        throw std::filesystem::filesystem_error(
            "write", file, std::error_code(written ? errno : writeError, std::generic_category()));
    }
}

std::map<std::string, int64_t> requiredIntegerMap(const nlohmann::json& object, const char* key) {
    namespace fields = quarn::JSONFields;
    return fields::at(key, [&] {
        const auto& members = object.at(key);
        fields::requireObject(members);
        std::map<std::string, int64_t> values;
        for (const auto& [name, value] : members.items())
            values[name] = fields::at(name, [&value = value] { return fields::int64Value(value); });
        return values;
    });
}

} // namespace vel::SampleJSON
