#pragma once

#include <set>
#include <string>

namespace vel::SampleFactory {

// The names of the sample generators that sample building understands; a "dataset" or "scans" set
// names one of them in its "generator", and catalog validation is given this set.
const std::set<std::string>& generators();

} // namespace vel::SampleFactory
