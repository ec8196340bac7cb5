/*
 * Names the members of a document and its sections for JSON coding, and joins the sections into
 * one plain text.
 */
#include "VelCore/Catalog/VelDocument.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

// This specialisation has to stand before the macros that use it, or the primary template would be
// taken.
template <> struct coding::Fields<VelDocument::Section> {
    using T = VelDocument::Section;
    static constexpr auto list = std::tuple{field("id", &T::id), field("title", &T::title),
                                            field("text", &T::text), field("truth", &T::truth)};
};

template <> struct coding::Fields<VelDocument> {
    using T = VelDocument;
    static constexpr auto list =
        std::tuple{field("id", &T::id),       field("title", &T::title),       field("kind", &T::kind),
                   field("intro", &T::intro), field("sections", &T::sections), field("truth", &T::truth)};
};

VEL_CODING(VelDocument::Section)
VEL_EQUALITY(VelDocument::Section)
VEL_CODING(VelDocument)

std::string VelDocument::fullText() const {
    std::string text;
    for (size_t index = 0; index < sections.size(); ++index) {
        // The separator goes before each section but the first, so none trails: a section titled
        // "A" with text "x", then an untitled "y", gives "A\nx\n\ny".
        if (index > 0) text += "\n\n";
        if (sections[index].title) text += *sections[index].title + "\n";
        text += sections[index].text;
    }
    return text;
}

} // namespace vel
