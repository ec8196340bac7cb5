#pragma once

#include "QuarnAI/Modules/OpenCVFunctions.h"

// The functions of the OpenCV module's table, each as OpenCVFunctions describes it.
namespace quarn::opencv {

void resample(const Image& source, bool opaque, Image& target);
PeopleSearch findPeople(const Image& image);
std::vector<RuledTable> detectRuledTables(const GrayPage& page);

} // namespace quarn::opencv
