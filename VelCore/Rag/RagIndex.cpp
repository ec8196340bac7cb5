/*
 * Turns a corpus into an index file and reads such a file back as a searchable VectorIndex.
 * Building cuts the documents with Chunker, embeds the chunks in batches and stores each vector as
 * base64 text; position alone ties a vector to its chunk. Loading undoes the storage steps without
 * embedding anything, so a file has to be built first.
 */
#include "VelCore/Rag/RagIndex.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Rag/VectorIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/ContentDigest.h"

namespace vel {

namespace {

// An index file is one flat object of two lists.
constexpr size_t indexFileDepth = 8;

} // namespace

std::string RagIndex::version(const Corpus& corpus, std::string_view embed) {
    // The embedding tag and the chunking are joined without a separator: a tag "m" gives the salt
    // "mc400o60". A change to how text is cut has to change `chunking` too, or old and new indexes
    // carry the same version.
    std::string salt(embed);
    salt += chunking;
    return contentDigest(corpus, salt);
}

void RagIndex::build(const Corpus& corpus, const quarn::OllamaEmbedder& embedder,
                     const std::optional<std::filesystem::path>& file,
                     const std::function<void(double fraction)>& progress) {
    std::vector<RagChunk> chunks;
    for (const auto& document : corpus.docs) {
        auto pieces = Chunker::chunks(document);
        chunks.insert(chunks.end(), std::make_move_iterator(pieces.begin()),
                      std::make_move_iterator(pieces.end()));
    }
    RagIndexFile index{.corpus = corpus.id, .embed = embedder.tag, .version = version(corpus, embedder.tag)};
    index.vectors.reserve(chunks.size());
    for (size_t start = 0; start < chunks.size(); start += buildBatch) {
        const size_t end = std::min(start + buildBatch, chunks.size());
        std::vector<std::string> texts;
        for (size_t position = start; position < end; ++position)
            texts.push_back(VectorIndex::embeddingText(chunks[position]));
        for (const auto& vector : embedder.embed(texts, VectorIndex::embedBatch))
            index.vectors.push_back(RagVectors::encode(vector));
        // With 40 chunks the ends are 16, 32 and 40, so this reports 0.4, 0.8 and 1.0.
        if (progress) progress(static_cast<double>(end) / static_cast<double>(chunks.size()));
    }
    // Moved only now, because the loop above still reads the chunk texts.
    index.chunks = std::move(chunks);

    const std::filesystem::path location = file.value_or(AppPaths::indexFile(corpus.id));
    AppPaths::ensure(location.parent_path());
    // Written beside and renamed over: a build that stops half-way never leaves a cut file that would pass
    // for a ready index.
    quarn::writeAtomically(location, nlohmann::json(index).dump());
}

std::shared_ptr<const VectorIndex> RagIndex::load(std::string_view corpus,
                                                  const std::optional<std::filesystem::path>& file) {
    const std::filesystem::path location = file.value_or(AppPaths::indexFile(corpus));
    std::error_code error;
    // The link itself is looked at, not its target: a dangling link counts as present and goes on
    // to the read below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(location, error))) {
        throw quarn::QuarnError("검색 색인이 없다 — 먼저 준비하세요");
    }
    const std::string text = quarn::readRegularFile(location, maxFileBytes);
    RagIndexFile index;
    try {
        // Not const: takeIndexFile moves the strings out, so the document is used up afterwards.
        nlohmann::json document = readIndexFileText(text, indexFileDepth);
        index = takeIndexFile(document);
    } catch (const quarn::JSONFields::FieldError& failure) {
        throw quarn::QuarnError(failure.inFile(location));
    } catch (const nlohmann::json::exception& failure) {
        throw quarn::QuarnError(location.string() + ": " + quarn::JSONFields::describe(failure));
    }
    // A vector that fails to decode still takes its place as an empty one, which keeps later
    // vectors beside their chunks.
    std::vector<std::vector<float>> vectors;
    vectors.reserve(index.vectors.size());
    for (const auto& vector : index.vectors)
        vectors.push_back(RagVectors::decode(vector));
    return std::make_shared<const VectorIndex>(std::move(index.chunks), std::move(vectors));
}

} // namespace vel
