#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {
struct OllamaEmbedder;
}

namespace vel {

struct Corpus;
class VectorIndex;

// The retrieval index of a corpus: built ahead of the demo into the data folder's indexes folder, loaded
// by the runs that search it.
struct RagIndex {
    RagIndex() = delete;

    // Chunk size and overlap, part of every index version.
    static constexpr std::string_view chunking = "c400o60";
    // Chunks per embedding request when an index file is built.
    static constexpr size_t buildBatch = 16;
    // An index file of this size holds hundreds of thousands of chunks; anything larger is not ours.
    static constexpr size_t maxFileBytes = 512 * 1024 * 1024;

    // The version an index of `corpus` embedded with `embed` carries: the content digest of the corpus with
    // the embedding tag and the chunking as salt. Any change of the corpus or the model changes it.
    static std::string version(const Corpus& corpus, std::string_view embed);

    // Cuts every document of `corpus`, embeds the chunks 16 at a time and writes the index file to `file`
    // (default: AppPaths::indexFile of the corpus id), replacing it whole only once everything is embedded.
    // `progress` hears the fraction embedded after each request, on the calling task; the last report is
    // exactly 1.0, and a corpus without chunks reports nothing. Throws the embedder's or the file system's
    // error; an older file then stays as it was.
    static void build(const Corpus& corpus, const quarn::OllamaEmbedder& embedder,
                      const std::optional<std::filesystem::path>& file = std::nullopt,
                      const std::function<void(double fraction)>& progress = {});

    // The index stored for `corpus` (an id) at `file` (default: AppPaths::indexFile). Throws QuarnError
    // "검색 색인이 없다 — 먼저 준비하세요" when nothing is there, and the read or decoding error, with the
    // file's name, when it cannot be read or is not an index file. The corpus, model and version it names
    // are not compared with anything; a vector that is not valid base64 loads empty.
    static std::shared_ptr<const VectorIndex>
    load(std::string_view corpus, const std::optional<std::filesystem::path>& file = std::nullopt);
};

} // namespace vel
