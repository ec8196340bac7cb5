#include "VelCore/Judge/JudgePrep.h"

#include "VelCore/Catalog/SampleSet.h"
#include "VelCore/Samples/ContentDigest.h"

namespace vel {

std::string JudgePrep::version(const SampleSet& set, std::string_view careful,
                               const std::optional<std::string>& second) {
    std::string salt(careful);
    salt += "|";
    salt += second.value_or("apple");
    return contentDigest(set, salt);
}

} // namespace vel
