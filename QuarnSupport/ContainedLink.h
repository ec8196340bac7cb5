#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The target of the link at a '/'-separated path relative to a root, or none when that path is no link.
using LinkLookup = std::function<std::optional<std::string>(const std::string& relativePath)>;

// Whether the link at `linkPath` (relative to a root) with `target` leads to a place inside the root when
// followed for real: every link met on the way is followed through `lookup` (at most 40 of them), so a
// chain like `c -> .` then `a -> c/..` is caught, which a plain textual test would let out. An absolute
// target anywhere on the way, too many links or a ".." above the root: false.
bool linkStaysInside(std::string_view linkPath, std::string_view target, const LinkLookup& lookup);

} // namespace quarn
