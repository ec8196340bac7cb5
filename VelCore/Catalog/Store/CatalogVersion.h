#pragma once

#include <compare>
#include <string_view>

namespace vel::CatalogVersion {

// The order of catalog version names, in which a synchronisation only ever moves a store forward.
//
// A name is a release and, after its first "-", a pre-release label: "2026.3-beta" comes before "2026.3",
// and a release without a label after every label of it. Releases, then labels, compare piece by piece
// between the "."s, a name that runs out of pieces first coming first ("2026.2" < "2026.10" <
// "2026.10.1"). Inside a piece, runs of ASCII digits compare as numbers (leading zeros aside) and other
// runs by their characters, and a run of other characters comes before a number in the same place: "v2"
// < "v10", "beta" < "rc", and the content-named "dev-…" versions of a development machine come before
// every numbered release. Names that differ only in leading zeros are equivalent.
std::weak_ordering compare(std::string_view a, std::string_view b);

} // namespace vel::CatalogVersion
