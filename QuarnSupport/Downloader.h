#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"

// Resumable, verified HTTP(S) downloads into a part file beside the destination.
namespace quarn::Downloader {

struct Item {
    std::string url;
    std::filesystem::path destination;
    // Expected length in bytes.
    std::optional<int64_t> size;
    // Expected SHA-256 as 64 hexadecimal digits, in either letter case.
    std::optional<std::string> sha256;

    bool operator==(const Item&) const = default;
};

void to_json(nlohmann::json& json, const Item& item);
void from_json(const nlohmann::json& json, Item& item);

// Bytes so far and the total when known. Called on the downloading thread.
using Progress = std::function<void(int64_t received, std::optional<int64_t> total)>;

// A download that did not end with the verified file in place. Its text reaches the user through
// QuarnError::describe.
class Failure : public std::exception, public LocalizedError {
  public:
    struct Http {
        int status = 0;
        bool operator==(const Http&) const = default;
    };
    struct Digest {
        std::string expected;
        std::string got;
        bool operator==(const Digest&) const = default;
    };
    struct NotEnoughSpace {
        int64_t needed = 0;
        int64_t available = 0;
        bool operator==(const NotEnoughSpace&) const = default;
    };
    struct Incomplete {
        int64_t got = 0;
        int64_t expected = 0;
        bool operator==(const Incomplete&) const = default;
    };
    struct Network {
        std::string message;
        bool operator==(const Network&) const = default;
    };
    // The server's whole file (Content-Length of a 200, total of Content-Range of a 206) is not of the
    // expected size; found from the reply's head, before any byte is kept.
    struct SizeMismatch {
        int64_t expected = 0;
        int64_t server = 0;
        bool operator==(const SizeMismatch&) const = default;
    };
    // The server sent more than the expected size, without announcing another one; the transfer stopped
    // as soon as it passed it, and nothing of it is kept.
    struct Overrun {
        int64_t expected = 0;
        bool operator==(const Overrun&) const = default;
    };
    using Case = std::variant<Http, Digest, NotEnoughSpace, Incomplete, Network, SizeMismatch, Overrun>;

    explicit Failure(Case value);

    const Case& value() const { return value_; }
    template <typename T> const T* as() const { return std::get_if<T>(&value_); }

    const char* what() const noexcept override { return description_.c_str(); }
    std::optional<std::string> errorDescription() const override { return description_; }
    bool operator==(const Failure& other) const { return value_ == other.value_; }

  private:
    Case value_;
    std::string description_;
};

inline constexpr std::chrono::duration<double> kIdleTimeout{60};

// Fetches `item` so that its destination holds the verified file. An interrupted download resumes from the
// part file on the next call. Throws Failure, CancellationError (the part file stays) or a file-system error;
// an expected digest that is not 64 hexadecimal digits is refused with QuarnError before any request.
// Downloads to one destination take turns (a lock file beside the part file): a later one waits, then finds
// the file complete or resumes. A failure before any byte arrived leaves no part file behind.
void download(const Item& item, const Progress& progress = {},
              const CancelToken& token = CancelToken::current(),
              std::chrono::duration<double> idleTimeout = kIdleTimeout);

// Free bytes on the volume of `path`, asked of its nearest existing ancestor; absent when unreadable.
std::optional<int64_t> availableSpace(const std::filesystem::path& path);
// Throws notEnoughSpace when the volume has less than `bytes` plus a tenth; nothing when unknown.
void checkSpace(int64_t bytes, const std::filesystem::path& path);
void checkSpace(int64_t bytes, std::optional<int64_t> available);

// Lower-case hexadecimal SHA-256 of a file, read in 8 MiB pieces; file-system errors are thrown.
std::string fileDigest(const std::filesystem::path& file);
// Lower-case hexadecimal SHA-256 of bytes in memory.
std::string hexDigest(std::string_view bytes);

// Whether an existing file already satisfies `item` (a file with neither size nor digest never does).
bool isComplete(const std::filesystem::path& file, const Item& item);

// "<destination>.part": the bytes received so far.
std::filesystem::path partURL(const std::filesystem::path& destination);
// "<part>.validator": the ETag or Last-Modified of the reply whose bytes the part file holds.
std::filesystem::path partValidatorURL(const std::filesystem::path& part);
// "<part>.lock": held while a download of that destination runs.
std::filesystem::path partLockURL(const std::filesystem::path& part);

// Whether `text` is 64 hexadecimal digits, in either letter case.
bool isHexDigest(std::string_view text);

} // namespace quarn::Downloader
