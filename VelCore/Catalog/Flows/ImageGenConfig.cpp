/*
 * Gives the image settings, their ready-made requests and the poster copy a JSON form, one key
 * list per struct.
 */
#include "VelCore/Catalog/Flows/ImageGenConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ImageGenConfig::Preset> {
    using T = ImageGenConfig::Preset;
    static constexpr auto list = std::tuple{field("title", &T::title), field("prompt", &T::prompt)};
};

template <> struct coding::Fields<ImageGenConfig::Poster> {
    using T = ImageGenConfig::Poster;
    static constexpr auto list = std::tuple{field("headline", &T::headline), field("subline", &T::subline),
                                            field("footer", &T::footer)};
};

template <> struct coding::Fields<ImageGenConfig> {
    using T = ImageGenConfig;
    static constexpr auto list = std::tuple{field("presets", &T::presets), field("poster", &T::poster)};
};

// Preset and Poster declare operator== and hash, so each needs VEL_EQUALITY beside its coding; the
// enclosing ImageGenConfig declares neither and is only coded.
VEL_CODING(ImageGenConfig::Preset)
VEL_EQUALITY(ImageGenConfig::Preset)
VEL_CODING(ImageGenConfig::Poster)
VEL_EQUALITY(ImageGenConfig::Poster)
VEL_CODING(ImageGenConfig)

} // namespace vel
