#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Core/VectorMath.h"
#include "VelCore/Catalog/Corpus.h"

namespace quarn {
struct OllamaEmbedder;
}

namespace vel {

// One piece of a corpus document, as cut by the Chunker and stored in an index file. Identified by `id`:
// the document's id, "#" and the piece's number within the document.
struct RagChunk {
    std::string id{};
    // The document the piece was cut from.
    std::string doc{};
    std::string title{};
    std::string kind{};
    std::string text{};

    bool operator==(const RagChunk&) const = default;
    size_t hash() const;
};

// A chunk found by a search with its similarity to the query; higher is closer.
struct RagHit {
    RagChunk chunk{};
    float score = 0;

    // Float comparison: +0 and -0 are equal.
    bool operator==(const RagHit&) const = default;
    size_t hash() const;
};

// The content of one index file: a corpus's chunks and their vectors, in index order.
struct RagIndexFile {
    std::string corpus{};
    // The embedding model that made the vectors.
    std::string embed{};
    // RagIndex::version of the corpus and that model.
    std::string version{};
    std::vector<RagChunk> chunks{};
    // One per chunk: base64 of the vector's components as little-endian 32-bit floats.
    std::vector<std::string> vectors{};
};

void to_json(nlohmann::json& json, const RagChunk& chunk);
// Strict: a missing key or a value of the wrong type throws a JSONFields::FieldError naming it.
void from_json(const nlohmann::json& json, RagChunk& chunk);
void to_json(nlohmann::json& json, const RagIndexFile& file);
void from_json(const nlohmann::json& json, RagIndexFile& file);
// The same reading, moving the strings out of `document` instead of copying them.
RagIndexFile takeIndexFile(nlohmann::json& document);
// An index file's text as one strict JSON document, arrays and objects nested at most `maxDepth` deep.
// Failures are JSONFields::FieldErrors naming the place: "JSON 문법이 틀렸다 (1번째 줄 41번째 글자)".
nlohmann::json readIndexFileText(std::string_view text, size_t maxDepth);

// Cuts documents into overlapping pieces. Pure; any thread.
struct Chunker {
    Chunker() = delete;

    // What every caller cuts with, in user-perceived characters.
    static constexpr int size = 400;
    static constexpr int overlap = 60;

    // The pieces of `doc`: its lines trimmed of blanks and tabs, empty ones dropped, packed with line feeds
    // into pieces of at most `size` characters; a closed piece's last `overlap` characters start the next
    // one, and a line longer than `size` is cut into windows `size - overlap` apart. Characters are grapheme
    // clusters. Callers keep 0 <= overlap < size.
    static std::vector<RagChunk> chunks(const Corpus::Doc& doc, int size = Chunker::size,
                                        int overlap = Chunker::overlap);
};

// How vectors are stored in an index file.
namespace RagVectors {
// Standard base64 with padding of the components as little-endian 32-bit floats; "" for no components.
std::string encode(std::span<const float> vector);
// The reverse; anything that is not strict base64 (other letters, missing padding, line breaks) gives an
// empty vector, and 1 to 3 bytes left over at the end are ignored.
std::vector<float> decode(std::string_view text);
} // namespace RagVectors

// The searchable form of a set of chunks with their vectors. Immutable once made, so it is shared between
// threads without locks.
class VectorIndex {
  public:
    VectorIndex(std::vector<RagChunk> chunks, std::vector<std::vector<float>> vectors);

    const std::vector<RagChunk>& chunks() const { return chunks_; }
    const std::vector<std::vector<float>>& vectors() const { return vectors_; }

    // At most `k` hits, highest score first, scoring every position that has both a chunk and a vector by
    // the dot product with `query` (over the shorter length). With `onePerDocument` each document's best
    // chunk stands for it (the earlier of equal scores). Equal scores keep the order they were collected in;
    // a score that is not a number sorts last and never stands for a document.
    std::vector<RagHit> search(std::span<const float> query, size_t k, bool onePerDocument) const;

    // The in-memory index of `documents`: each cut by the Chunker, every chunk's title, a line feed and its
    // text embedded in one call (requests of 32 texts). Nothing is written; no documents, no request.
    // Throws what the embedder throws.
    static std::shared_ptr<const VectorIndex> build(const std::vector<Corpus::Doc>& documents,
                                                    const quarn::OllamaEmbedder& embedder);

    // The text embedded for a chunk.
    static std::string embeddingText(const RagChunk& chunk);
    // Texts per embedding request.
    static constexpr size_t embedBatch = 32;

  private:
    std::vector<RagChunk> chunks_;
    std::vector<std::vector<float>> vectors_;
    // The vectors laid out for search, made once.
    quarn::VectorMath::DotTable table_;
};

} // namespace vel
