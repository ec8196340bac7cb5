/*
 * Maps a sample photo's members to JSON keys and supplies the coding, equality and hash functions
 * its header declares.
 */
#include "VelCore/Catalog/Flows/ImageSample.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ImageSample> {
    using T = ImageSample;
    static constexpr auto list = std::tuple{field("file", &T::file), field("title", &T::title),
                                            field("expect", &T::expect), field("questions", &T::questions)};
};

VEL_CODING(ImageSample)
VEL_EQUALITY(ImageSample)

} // namespace vel
