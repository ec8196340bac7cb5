/*
 * Builds Hugging Face addresses, lists a repository's files, and reads from its configuration
 * texts what is needed to run a model. files() fetches a listing and hands the body to parseTree;
 * visibleFiles can then narrow the result. modelShape reduces a config to the figures from which
 * kvCacheBytes computes the cache size, while chatTemplate and toolParser work on template text.
 * The parsers answer with nothing when the input does not fit, whereas files() throws. The address
 * functions share one piece of state, the task-bound base address.
 */
#include "QuarnAI/Models/HuggingFace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn::HuggingFace {

namespace {

using nlohmann::json;

// A listing is an array of flat objects; anything nested deeper is not one.
constexpr size_t kMaxListingDepth = 8;
constexpr size_t kMaxConfigDepth = 64;
// The largest listing read whole; repositories hold thousands of files at most.
constexpr size_t kMaxListingBytes = 64 * 1024 * 1024;
constexpr double kListingTimeout = 30;
constexpr int64_t kMaxLayers = 1'000'000;

// Turns every parse failure, including nesting beyond `depth`, into an absent value, so that the
// readers below need no exception handling of their own.
std::optional<json> parsed(std::string_view bytes, size_t depth) {
    try {
        return JSONFields::parseDocument(bytes, depth);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A JSON number as an integer, a fraction cut off; absent for anything else or beyond 64 bits.
std::optional<int64_t> integer(const json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        double number = std::trunc(value.get<double>());
        // 2^63 itself is out of range; every smaller double converts exactly.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::optional<int64_t> integerAt(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return integer(*found);
}

// The type is checked first because get<std::string> throws on a number or null.
std::optional<std::string> textAt(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Trailing slashes of the base are dropped so that "host/" and "api" give "host/api". `path` must
// not begin with a slash, or the result has two.
std::string joined(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + std::string(path);
}

// Every "/"-separated segment encoded on its own, the separators kept.
std::string encodedPath(std::string_view path) {
    std::string result;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        // In the last segment `slash` is npos, and the huge count that results is cut by substr to
        // the rest of the text. "org/a b" gives "org/a%20b".
        result += percentEncodedSegment(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        result += '/';
        start = slash + 1;
    }
    return result;
}

std::optional<RepoFile> fileEntry(const json& entry) {
    // An entry without a "type" compares unequal as well, so it is skipped just as a folder is.
    if (textAt(entry, "type") != "file") return std::nullopt;
    auto path = textAt(entry, "path");
    if (!path) return std::nullopt;
    std::optional<int64_t> size;
    std::optional<std::string> digest;
    // For a file in large file storage the size inside "lfs" is preferred, with the entry's own as
    // fallback. Only such files get a digest.
    if (auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
        size = integerAt(*lfs, "size");
        if (!size) size = integerAt(entry, "size");
        digest = textAt(*lfs, "oid");
    } else {
        size = integerAt(entry, "size");
    }
    // A negative size can only be a broken listing; no download could ever match it.
    if (!size || *size < 0) return std::nullopt;
    return RepoFile{std::move(*path), *size, std::move(digest)};
}

// Letters, combining marks and digits of any script pass, so a Korean name is accepted in composed
// and decomposed form. Spaces, slashes and control characters do not.
bool isRepoCharacter(UChar32 c) {
    if (c == '-' || c == '_' || c == '.') return true;
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isRepoSegment(std::string_view segment) {
    // Dots are permitted characters, so these two names would pass the test below and change the
    // folder when used in a path.
    if (segment.empty() || segment == "." || segment == "..") return false;
    int32_t length = static_cast<int32_t>(segment.size());
    // U8_NEXT works with 32-bit indexes; a length that does not survive the narrowing is refused.
    if (static_cast<size_t>(length) != segment.size()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(segment.data());
    for (int32_t index = 0; index < length;) {
        UChar32 c;
        U8_NEXT(bytes, index, length, c);
        // U8_NEXT reports ill-formed UTF-8 as a negative code point.
        if (c < 0 || !isRepoCharacter(c)) return false;
    }
    return true;
}

// Multiplies from left to right and stops at the first overflow with the limit of the matching
// sign. Factors after that point are not looked at, so a later zero does not bring the result back
// to zero.
int64_t saturatingProduct(std::initializer_list<int64_t> factors) {
    int64_t product = 1;
    for (int64_t factor : factors) {
        int64_t next;
        if (__builtin_mul_overflow(product, factor, &next)) {
            bool negative = (product < 0) != (factor < 0);
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        product = next;
    }
    return product;
}

int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both numbers have the same sign, so the sign of `a` decides the
    // limit.
    return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

} // namespace

const TaskLocal<std::string> baseOverride;

// Looked up at each call, so an address follows the binding in force when it is built.
std::string base() {
    if (auto bound = baseOverride.get()) return *bound;
    return std::string(defaultBase);
}

// The repository keeps its slash, but the revision is a single segment: "refs/pr/1" becomes
// "refs%2Fpr%2F1".
std::string treeURL(std::string_view repo, std::string_view revision) {
    return joined(base(), "api/models/" + encodedPath(repo) + "/tree/" + percentEncodedSegment(revision));
}

std::string listingURL(std::string_view repo, std::string_view revision) {
    return treeURL(repo, revision) + "?recursive=true";
}

// Repository "org/name", path "sub/a b.txt" and revision "main" give
// "org/name/resolve/main/sub/a%20b.txt" behind the base.
std::string fileURL(std::string_view repo, std::string_view path, std::string_view revision) {
    return joined(base(), encodedPath(repo) + "/resolve/" + percentEncodedSegment(revision) + "/" +
                              encodedPath(path));
}

std::string percentEncodedSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(segment.size());
    for (char c : segment) {
        // Without the unsigned type, bytes from 0x80 on could be negative and index outside kHex.
        // The byte 0xEA is written as "%EA", a space as "%20".
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            result += c;
        } else {
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        }
    }
    return result;
}

// A comma inside an address also splits the text, but the rel part still stands whole in one of
// the pieces. Case and spaces are ignored, so `rel = "Next"` counts.
bool hasNextPage(std::string_view linkHeader) {
    // Link: <URL>; rel="next", possibly among other links separated by commas.
    size_t start = 0;
    while (start < linkHeader.size()) {
        size_t end = linkHeader.find(',', start);
        std::string_view link = linkHeader.substr(start, end == std::string_view::npos ? end : end - start);
        std::string lowered(link);
        for (char& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::erase(lowered, ' ');
        if (lowered.find("rel=\"next\"") != std::string::npos ||
            lowered.find("rel=next") != std::string::npos)
            return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::vector<RepoFile> files(std::string_view repo, const CancelToken& token, Depth depth,
                            std::string_view revision) {
    HttpRequest request;
    request.url = depth == Depth::recursive ? listingURL(repo, revision) : treeURL(repo, revision);
    request.connectTimeout = kListingTimeout;
    request.idleTimeout = kListingTimeout;
    std::string body;
    bool tooLong = false;
    auto response = HttpClient::shared().stream(
        request, [](const HttpResponse&) { return true; },
        [&](std::string_view data) {
            // Checked before appending, so the body never grows past the limit. The flag keeps a
            // body that was cut off from being parsed as a listing.
            if (body.size() + data.size() > kMaxListingBytes) {
                tooLong = true;
                return false;
            }
            body.append(data);
            return true;
        },
        token);
    std::optional<std::vector<RepoFile>> listing;
    // A status other than 200, an oversized body and a malformed one all end in the same error.
    if (response.status == 200 && !tooLong) listing = parseTree(body);
    if (!listing) throw QuarnError("Hugging Face에서 " + std::string(repo) + "를 찾지 못했다");
    // A partial listing is refused, since the caller could not tell it from a complete one.
    if (auto link = response.header("Link"); link && hasNextPage(*link))
        throw QuarnError("Hugging Face의 " + std::string(repo) +
                         " 목록이 여러 쪽으로 나뉘어 와서 전부 받을 수 없다");
    return std::move(*listing);
}

// An entry that is not an object spoils the whole listing, while an object that is no usable file
// is merely skipped. An empty array is a valid listing with no files.
std::optional<std::vector<RepoFile>> parseTree(std::string_view bytes) {
    auto document = parsed(bytes, kMaxListingDepth);
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<RepoFile> result;
    for (const auto& entry : *document) {
        if (!entry.is_object()) return std::nullopt;
        if (auto file = fileEntry(entry)) result.push_back(std::move(*file));
    }
    return result;
}

std::vector<RepoFile> visibleFiles(const std::vector<RepoFile>& files) {
    std::vector<RepoFile> visible;
    for (const auto& file : files) {
        bool hidden = false;
        size_t start = 0;
        while (start <= file.path.size() && !hidden) {
            size_t slash = file.path.find('/', start);
            if (slash == std::string::npos) slash = file.path.size();
            // Every segment is tested, not just the file name: ".git/x" and "a/.b/c" are hidden,
            // "a/b.c" is not. Empty segments, as in "a//b", do not count as hidden.
            hidden = slash > start && file.path[start] == '.';
            start = slash + 1;
        }
        if (!hidden) visible.push_back(file);
    }
    return visible;
}

// Exactly one slash with a valid name on both sides: "a/b" passes, while "a", "a/" and "a/b/c" do
// not.
bool isValidRepo(std::string_view repo) {
    size_t slash = repo.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view owner = repo.substr(0, slash);
    std::string_view name = repo.substr(slash + 1);
    if (name.find('/') != std::string_view::npos) return false;
    return isRepoSegment(owner) && isRepoSegment(name);
}

// The template is either a plain string or a list of named ones. From a list the entry named
// "default" is taken, else the first. If the chosen entry has no text under "template", the answer
// is absent; no other entry is tried.
std::optional<std::string> chatTemplate(std::string_view tokenizerConfig) {
    auto document = parsed(tokenizerConfig, kMaxConfigDepth);
    if (!document || !document->is_object()) return std::nullopt;
    auto found = document->find("chat_template");
    if (found == document->end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (!found->is_array() || found->empty()) return std::nullopt;
    for (const auto& entry : *found) {
        if (!entry.is_object()) return std::nullopt;
    }
    const json* chosen = &found->front();
    for (const auto& entry : *found) {
        if (textAt(entry, "name") == "default") {
            chosen = &entry;
            break;
        }
    }
    return textAt(*chosen, "template");
}

std::optional<ModelShape> modelShape(std::string_view config) {
    auto document = parsed(config, kMaxConfigDepth);
    if (!document || !document->is_object()) return std::nullopt;
    // When "text_config" is an object, every figure below comes from it alone; a key found only at
    // the top level is not consulted.
    const json* source = &*document;
    if (auto text = document->find("text_config"); text != document->end() && text->is_object())
        source = &*text;
    const json& c = *source;

    auto layers = integerAt(c, "num_hidden_layers");
    // No model has a million layers; a count beyond that is a hostile file, not something to walk.
    if (!layers || *layers < 1 || *layers > kMaxLayers) return std::nullopt;
    auto attentionHeads = integerAt(c, "num_attention_heads");
    int64_t heads = attentionHeads.value_or(1);
    int64_t headDim = 128;
    if (auto dim = integerAt(c, "head_dim")) {
        headDim = *dim;
    } else if (auto hidden = integerAt(c, "hidden_size")) {
        // With a hidden size of 4096 and 32 heads this gives 128. The lower bound of 1 prevents a
        // division by zero.
        headDim = *hidden / std::max<int64_t>(heads, 1);
    }
    int64_t kvHeads = integerAt(c, "num_key_value_heads").value_or(attentionHeads.value_or(1));

    auto listed = c.find("layer_types");
    // The list is used only if it names a kind for every layer; otherwise it is ignored as a
    // whole. That all entries are strings is also what keeps get_ref in the loop from throwing.
    bool listedFits =
        listed != c.end() && listed->is_array() && static_cast<int64_t>(listed->size()) == *layers &&
        std::all_of(listed->begin(), listed->end(), [](const json& kind) { return kind.is_string(); });
    auto interval = integerAt(c, "full_attention_interval");
    int64_t shared = integerAt(c, "num_kv_shared_layers").value_or(0);
    // Layers that share another's cache are taken off the end: with 30 layers and 10 shared, only
    // indexes 0 to 19 are walked.
    int64_t kept = shared <= 0 ? *layers : std::max<int64_t>(*layers - shared, 0);

    ModelShape shape;
    // True stands for a layer that attends to the whole context, false for one with a sliding
    // window. Other kinds add nothing, so cachingLayers can be shorter than the number of layers.
    auto addKind = [&](std::string_view kind) {
        if (kind == "full_attention" || kind == "attention" || kind == "global_attention") {
            shape.cachingLayers.push_back(true);
        } else if (kind == "sliding_attention" || kind == "sliding_window_attention" ||
                   kind == "local_attention") {
            shape.cachingLayers.push_back(false);
        }
    };
    for (int64_t index = 0; index < kept; ++index) {
        if (listedFits) {
            addKind((*listed)[static_cast<size_t>(index)].get_ref<const std::string&>());
        } else if (interval && *interval >= 1) {
            // With an interval of 4, the layers at index 3, 7, 11 and so on are full attention,
            // and the ones between add no entry.
            addKind((index + 1) % *interval == 0 ? "full_attention" : "linear_attention");
        } else {
            addKind("full_attention");
        }
    }

    shape.contextLength = integerAt(c, "max_position_embeddings");
    shape.kvHeads = kvHeads;
    shape.headDim = headDim;
    // Full-attention layers may have their own head figures; without them the ordinary ones apply.
    shape.globalKVHeads = integerAt(c, "num_global_key_value_heads").value_or(kvHeads);
    shape.globalHeadDim = integerAt(c, "global_head_dim").value_or(headDim);
    shape.slidingWindow = integerAt(c, "sliding_window");
    return shape;
}

// One full layer with 8 heads of 128, 2 bytes per element and 1000 tokens takes 2 * 8 * 128 * 2 *
// 1000 = 4,096,000 bytes. A sliding layer with the same figures and a window of 512 stops growing
// at 2,097,152. Sums and products stay at the 64-bit limit instead of wrapping.
int64_t ModelShape::kvCacheBytes(int64_t tokens, int64_t bytesPerElement) const {
    int64_t total = 0;
    for (bool global : cachingLayers) {
        int64_t term = global
                           ? saturatingProduct({2, globalKVHeads, globalHeadDim, bytesPerElement, tokens})
                           : saturatingProduct({2, kvHeads, headDim, bytesPerElement,
                                                slidingWindow ? std::min(*slidingWindow, tokens) : tokens});
        total = saturatingSum(total, term);
    }
    return total;
}

// The first match wins, so the order counts: the plain "<tool_call>" test comes last because the
// more specific formats can contain that marker too.
std::optional<std::string> toolParser(std::string_view text) {
    if (contains(text, "<minimax:tool_call>")) return "minimax_m2";
    if (contains(text, "<|tool_call>") && contains(text, "<tool_call|>")) return "gemma4";
    if (contains(text, "<start_function_call>")) return "function_gemma";
    if (contains(text, "<longcat_tool_call>")) return "longcat";
    if (contains(text, "<arg_key>")) return "glm47";
    if (contains(text, "<|tool_list_start|>")) return "pythonic";
    if (contains(text, "<|tool_call_start|>")) return "pythonic";
    // This looks for a backslash followed by the letter n, as template source spells a line break;
    // the next test looks for a real one.
    if (contains(text, "<tool_call>\\n<function=")) return "qwen3_coder";
    if (contains(text, "<tool_call>\n<function=")) return "qwen3_coder";
    if (contains(text, "<|tool_calls_section_begin|>")) return "kimi_k2";
    if (contains(text, "[TOOL_CALLS]")) return "mistral";
    if (contains(text, "<tool_call>") && contains(text, "tool_call.name")) return "json_tools";
    return std::nullopt;
}

} // namespace quarn::HuggingFace
