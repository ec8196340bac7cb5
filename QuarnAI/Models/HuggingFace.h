#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/TaskContext.h"

// The model hub's client: addresses, the repository listing and the readers of a model's configuration.
// Stateless; nothing here writes to disk.
namespace quarn::HuggingFace {

// One file of a repository.
struct RepoFile {
    // Inside the repository, segments separated by "/".
    std::string path;
    int64_t size = 0;
    // SHA-256 the hub reports for a large-file-storage file; absent for files it stores directly.
    std::optional<std::string> sha256;

    bool operator==(const RepoFile&) const = default;
};

// The attention geometry of a model, enough to estimate its key/value cache.
struct ModelShape {
    std::optional<int64_t> contextLength;
    // One entry per layer that keeps a cache, in layer order: true for full attention, false for a
    // sliding window.
    std::vector<bool> cachingLayers;
    int64_t kvHeads = 1;
    int64_t headDim = 128;
    int64_t globalKVHeads = 1;
    int64_t globalHeadDim = 128;
    std::optional<int64_t> slidingWindow;

    bool operator==(const ModelShape&) const = default;

    // Bytes of keys and values for `tokens` tokens; saturates at the ends of the 64-bit range instead of
    // overflowing.
    int64_t kvCacheBytes(int64_t tokens, int64_t bytesPerElement) const;
};

inline constexpr std::string_view defaultBase = "https://huggingface.co";
// Bound for the duration of an operation (a mirror, a stand-in hub in tests); child tasks inherit it.
extern const TaskLocal<std::string> baseOverride;

// The override when bound, else the public hub.
std::string base();
// The branch a repository is read at unless a pinned commit is asked for.
inline constexpr std::string_view defaultRevision = "main";

// BASE/api/models/REPO/tree/REVISION, each path segment percent-encoded.
std::string treeURL(std::string_view repo, std::string_view revision = defaultRevision);
// The tree address with "?recursive=true".
std::string listingURL(std::string_view repo, std::string_view revision = defaultRevision);
// BASE/REPO/resolve/REVISION/PATH, each path segment percent-encoded.
std::string fileURL(std::string_view repo, std::string_view path,
                    std::string_view revision = defaultRevision);

enum class Depth {
    // Every file, in every folder (listingURL).
    recursive,
    // The files at the repository's top level only (treeURL).
    topLevel,
};

// The repository's files in the listing's order. A reply other than 200, or a body that is not a
// listing, throws QuarnError "Hugging Face에서 REPO를 찾지 못했다"; a listing the hub splits into pages
// (a "Link" header with rel="next") throws rather than pass a part for the whole; transfer failures pass
// through.
std::vector<RepoFile> files(std::string_view repo, const CancelToken& token = CancelToken::current(),
                            Depth depth = Depth::recursive, std::string_view revision = defaultRevision);
// Whether a listing reply's "Link" header points to a next page.
bool hasNextPage(std::string_view linkHeader);

// The files of a listing reply; absent when it is not a JSON array of objects. Entries that are not
// files or lack a path or a size are dropped.
std::optional<std::vector<RepoFile>> parseTree(std::string_view bytes);
// Without the files that have a path segment beginning with "." (".gitattributes", ".cache/x").
std::vector<RepoFile> visibleFiles(const std::vector<RepoFile>& files);
// OWNER/NAME, each part of letters and digits of any script and "-", "_", ".", and neither "." nor "..".
bool isValidRepo(std::string_view repo);

// The chat template of a tokenizer configuration ("chat_template" as text, or the "default" entry of a
// list of named templates, else its first).
std::optional<std::string> chatTemplate(std::string_view tokenizerConfig);
// The attention geometry of a config.json; absent when it has no layers.
std::optional<ModelShape> modelShape(std::string_view config);
// The tool-call parser that suits a chat template, from fixed markers in it.
std::optional<std::string> toolParser(std::string_view chatTemplate);

// "%2F"-style encoding of everything in one path segment but letters, digits and "-", ".", "_", "~".
std::string percentEncodedSegment(std::string_view segment);

} // namespace quarn::HuggingFace
