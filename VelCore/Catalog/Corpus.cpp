/*
 * Ties the JSON keys of a corpus and its nested records to their members, and the macros turn
 * those lists into coding. Nested records also gain memberwise equality and hashing.
 */
#include "VelCore/Catalog/Corpus.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Corpus::Doc> {
    using T = Corpus::Doc;
    static constexpr auto list = std::tuple{field("id", &T::id), field("title", &T::title),
                                            field("kind", &T::kind), field("text", &T::text)};
};

template <> struct coding::Fields<Corpus::Eval> {
    using T = Corpus::Eval;
    static constexpr auto list = std::tuple{field("q", &T::q), field("expect", &T::expect)};
};

template <> struct coding::Fields<Corpus> {
    using T = Corpus;
    // Only `note` may be missing or null; it is then omitted when encoding.
    static constexpr auto list =
        std::tuple{field("id", &T::id), field("title", &T::title), field("note", &T::note),
                   field("docs", &T::docs), field("evals", &T::evals)};
};

// These bodies instantiate `Fields`, so the specialisations must come first.
VEL_CODING(Corpus::Doc)
VEL_EQUALITY(Corpus::Doc)
VEL_CODING(Corpus::Eval)
VEL_EQUALITY(Corpus::Eval)
VEL_CODING(Corpus)

} // namespace vel
