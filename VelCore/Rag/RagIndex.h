#pragma once

#include <string>
#include <string_view>

namespace vel {

struct Corpus;

// The retrieval index of a corpus.
struct RagIndex {
    RagIndex() = delete;

    // Chunk size and overlap, part of every index version.
    static constexpr std::string_view chunking = "c400o60";

    // The version an index of `corpus` embedded with `embed` carries: the content digest of the corpus with
    // the embedding tag and the chunking as salt. Any change of the corpus or the model changes it.
    static std::string version(const Corpus& corpus, std::string_view embed);
};

} // namespace vel
