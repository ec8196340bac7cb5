#pragma once

#include <string>

namespace dravik {

// A search hit's score as a person reads it, wherever hits are shown: "유사도 73%". The cosine is a share
// from nothing alike (0%, also below zero or not a number) to the same (100%).
std::string similarityText(double score);

} // namespace dravik
