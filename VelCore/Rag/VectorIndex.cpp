#include "VelCore/Rag/VectorIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/VectorMath.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"

namespace vel {

size_t RagChunk::hash() const {
    return quarn::hashFields(id, doc, title, kind, text);
}

size_t RagHit::hash() const {
    // +0 and -0 compare equal, so they must hash alike.
    const float normal = score == 0 ? 0.0F : score;
    return quarn::hashFields(chunk.hash(), normal);
}

void to_json(nlohmann::json& json, const RagChunk& chunk) {
    json = {{"id", chunk.id},
            {"doc", chunk.doc},
            {"title", chunk.title},
            {"kind", chunk.kind},
            {"text", chunk.text}};
}

void from_json(const nlohmann::json& json, RagChunk& chunk) {
    namespace fields = quarn::JSONFields;
    fields::requireObject(json);
    chunk.id = fields::requiredString(json, "id");
    chunk.doc = fields::requiredString(json, "doc");
    chunk.title = fields::requiredString(json, "title");
    chunk.kind = fields::requiredString(json, "kind");
    chunk.text = fields::requiredString(json, "text");
}

void to_json(nlohmann::json& json, const RagIndexFile& file) {
    json = {{"corpus", file.corpus},
            {"embed", file.embed},
            {"version", file.version},
            {"chunks", file.chunks},
            {"vectors", file.vectors}};
}

void from_json(const nlohmann::json& json, RagIndexFile& file) {
    namespace fields = quarn::JSONFields;
    fields::requireObject(json);
    file.corpus = fields::requiredString(json, "corpus");
    file.embed = fields::requiredString(json, "embed");
    file.version = fields::requiredString(json, "version");
    file.chunks = fields::requiredList<RagChunk>(json, "chunks", "id");
    file.vectors = fields::requiredList<std::string>(json, "vectors");
}

// MARK: - Cutting

namespace {

// Text with the byte offsets where its user-perceived characters start; `starts.size()` is its length.
struct Counted {
    std::string text;
    std::vector<size_t> starts;

    size_t length() const { return starts.size(); }
    bool empty() const { return starts.empty(); }

    // The last `count` characters (all when shorter).
    Counted suffix(size_t count) const {
        if (count >= length()) return *this;
        Counted tail;
        const size_t from = starts[length() - count];
        tail.text = text.substr(from);
        tail.starts.reserve(count);
        for (size_t index = length() - count; index < length(); ++index)
            tail.starts.push_back(starts[index] - from);
        return tail;
    }

    // Appends a line feed; a carriage return before it makes one character with it.
    void appendLineFeed() {
        if (text.empty() || text.back() != '\r') starts.push_back(text.size());
        text += '\n';
    }

    // Appends characters [from, to) of `other`. A line feed never joins the character after it, so
    // after one the counts simply add up; elsewhere (a window glued to a carried tail) the count is not
    // read again.
    void append(const Counted& other, size_t from, size_t to) {
        if (from >= to) return;
        const size_t begin = other.starts[from];
        const size_t end = to < other.length() ? other.starts[to] : other.text.size();
        const size_t base = text.size();
        text.append(other.text, begin, end - begin);
        for (size_t index = from; index < to; ++index)
            starts.push_back(base + other.starts[index] - begin);
    }
};

// The white space a line is trimmed of: space separators (Zs) and the tab.
bool isBlank(UChar32 scalar) {
    return scalar == 0x09 || u_charType(scalar) == U_SPACE_SEPARATOR;
}

// Blanks, tabs and line breaks: what a leftover piece may not consist of alone.
bool isBlankOrBreak(UChar32 scalar) {
    switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return isBlank(scalar);
    }
}

std::string_view trimBlanks(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 scalar = 0;
        U8_NEXT(bytes, next, length, scalar);
        if (!isBlank(scalar)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar = 0;
        U8_PREV(bytes, start, previous, scalar);
        if (!isBlank(scalar)) break;
        end = previous;
    }
    return line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool holdsContent(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (!isBlankOrBreak(scalar)) return true;
    }
    return false;
}

// Finds character boundaries in UTF-8 text in place (byte offsets), reusing one break iterator per cut.
class CharacterBreaks {
  public:
    CharacterBreaks() {
        UErrorCode status = U_ZERO_ERROR;
        breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) breaks_.reset();
    }

    Counted count(std::string_view text) {
        Counted counted{std::string(text), {}};
        if (text.empty()) return counted;
        UErrorCode status = U_ZERO_ERROR;
        UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (breaks_ && U_SUCCESS(status)) {
            breaks_->setText(utf8, status);
            if (U_SUCCESS(status)) {
                for (int32_t at = breaks_->first(); at != icu::BreakIterator::DONE; at = breaks_->next()) {
                    if (static_cast<size_t>(at) < text.size())
                        counted.starts.push_back(static_cast<size_t>(at));
                }
            }
        }
        utext_close(utf8);
        if (counted.starts.empty()) countScalars(text, counted.starts);
        return counted;
    }

  private:
    // Without break rules every scalar stands alone.
    static void countScalars(std::string_view text, std::vector<size_t>& starts) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t index = 0; index < length;) {
            starts.push_back(static_cast<size_t>(index));
            UChar32 scalar = 0;
            U8_NEXT(bytes, index, length, scalar);
        }
    }

    std::unique_ptr<icu::BreakIterator> breaks_;
};

} // namespace

std::vector<RagChunk> Chunker::chunks(const Corpus::Doc& doc, int size, int overlap) {
    const size_t limit = static_cast<size_t>(std::max(size, 1));
    const size_t carry = static_cast<size_t>(std::clamp(overlap, 0, size - 1));
    CharacterBreaks breaks;
    std::vector<std::string> pieces;
    Counted current;

    auto close = [&] {
        pieces.push_back(current.text);
        current = current.suffix(carry);
    };

    std::string_view rest = doc.text;
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        line = trimBlanks(line);
        if (line.empty()) continue;
        Counted paragraph = breaks.count(line);

        if (!current.empty() && current.length() + paragraph.length() + 1 > limit) close();
        if (paragraph.length() > limit) {
            // Windows `limit - carry` apart; the first one tops up what was carried over.
            size_t from = 0;
            do {
                const size_t take = limit - std::min(current.length(), limit / 2);
                Counted window = current;
                window.append(paragraph, from, std::min(from + take, paragraph.length()));
                pieces.push_back(std::move(window.text));
                from = std::min(from + (limit - carry), paragraph.length());
                current = Counted();
            } while (paragraph.length() - from > limit);
            current.append(paragraph, from, paragraph.length());
        } else if (current.empty()) {
            current = std::move(paragraph);
        } else {
            current.appendLineFeed();
            current.append(paragraph, 0, paragraph.length());
        }
    }
    if (holdsContent(current.text)) pieces.push_back(std::move(current.text));

    std::vector<RagChunk> chunks;
    chunks.reserve(pieces.size());
    for (size_t index = 0; index < pieces.size(); ++index) {
        chunks.push_back(RagChunk{.id = doc.id + "#" + std::to_string(index),
                                  .doc = doc.id,
                                  .title = doc.title,
                                  .kind = doc.kind,
                                  .text = std::move(pieces[index])});
    }
    return chunks;
}

// MARK: - Vectors

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> base64Values = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t index = 0; index < base64Alphabet.size(); ++index)
        values[static_cast<unsigned char>(base64Alphabet[index])] = static_cast<int8_t>(index);
    return values;
}();

} // namespace

namespace RagVectors {

std::string encode(std::span<const float> vector) {
    std::string bytes;
    bytes.reserve(vector.size() * 4);
    for (float value : vector) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                               static_cast<unsigned char>(bytes[index + 2]);
        text.push_back(base64Alphabet[(group >> 18) & 63]);
        text.push_back(base64Alphabet[(group >> 12) & 63]);
        text.push_back(base64Alphabet[(group >> 6) & 63]);
        text.push_back(base64Alphabet[group & 63]);
    }
    const size_t left = bytes.size() - index;
    if (left > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
        if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        text.push_back(base64Alphabet[(group >> 18) & 63]);
        text.push_back(base64Alphabet[(group >> 12) & 63]);
        text.push_back(left == 2 ? base64Alphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::vector<float> decode(std::string_view text) {
    if (text.size() % 4 != 0) return {};
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        int padding = 0;
        if (last && text[index + 3] == '=') padding = text[index + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t offset = 0; offset < 4; ++offset) {
            if (offset >= 4 - static_cast<size_t>(padding)) {
                group <<= 6;
                continue;
            }
            const int8_t value = base64Values[static_cast<unsigned char>(text[index + offset])];
            if (value < 0) return {};
            group = group << 6 | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
    }
    std::vector<float> vector(bytes.size() / 4);
    for (size_t index = 0; index < vector.size(); ++index) {
        const uint32_t bits = static_cast<uint32_t>(bytes[index * 4]) |
                              static_cast<uint32_t>(bytes[index * 4 + 1]) << 8 |
                              static_cast<uint32_t>(bytes[index * 4 + 2]) << 16 |
                              static_cast<uint32_t>(bytes[index * 4 + 3]) << 24;
        std::memcpy(&vector[index], &bits, sizeof bits);
    }
    return vector;
}

} // namespace RagVectors

// MARK: - Searching

VectorIndex::VectorIndex(std::vector<RagChunk> chunks, std::vector<std::vector<float>> vectors)
    : chunks_(std::move(chunks)), vectors_(std::move(vectors)) {}

std::vector<RagHit> VectorIndex::search(std::span<const float> query, size_t k, bool onePerDocument) const {
    if (k == 0) return {};
    const size_t count = std::min(chunks_.size(), vectors_.size());
    // Candidates as (position, score); chunks are copied only for the hits returned.
    std::vector<std::pair<size_t, float>> candidates;
    if (onePerDocument) {
        // Documents in the order they first appear, each with its best position so far.
        std::unordered_map<std::string_view, size_t> slotOf;
        for (size_t position = 0; position < count; ++position) {
            const float score = quarn::VectorMath::dot(query, vectors_[position]);
            if (std::isnan(score)) continue;
            auto [slot, added] = slotOf.try_emplace(chunks_[position].doc, candidates.size());
            if (added) {
                // Every real score passes the floor.
                if (score > -2.0F) {
                    candidates.emplace_back(position, score);
                } else {
                    slotOf.erase(slot);
                }
            } else if (score > candidates[slot->second].second) {
                candidates[slot->second] = {position, score};
            }
        }
    } else {
        candidates.reserve(count);
        for (size_t position = 0; position < count; ++position)
            candidates.emplace_back(position, quarn::VectorMath::dot(query, vectors_[position]));
    }
    // Not-a-number sorts last, so the order stays a strict weak one.
    auto key = [](float score) {
        return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const auto& a, const auto& b) { return key(a.second) > key(b.second); });
    if (candidates.size() > k) candidates.resize(k);
    std::vector<RagHit> hits;
    hits.reserve(candidates.size());
    for (const auto& [position, score] : candidates)
        hits.push_back(RagHit{chunks_[position], score});
    return hits;
}

std::string VectorIndex::embeddingText(const RagChunk& chunk) {
    return chunk.title + "\n" + chunk.text;
}

std::shared_ptr<const VectorIndex> VectorIndex::build(const std::vector<Corpus::Doc>& documents,
                                                      const quarn::OllamaEmbedder& embedder) {
    std::vector<RagChunk> chunks;
    for (const auto& document : documents) {
        auto pieces = Chunker::chunks(document);
        chunks.insert(chunks.end(), std::make_move_iterator(pieces.begin()),
                      std::make_move_iterator(pieces.end()));
    }
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const auto& chunk : chunks)
        texts.push_back(embeddingText(chunk));
    auto vectors = embedder.embed(texts, embedBatch);
    return std::make_shared<const VectorIndex>(std::move(chunks), std::move(vectors));
}

} // namespace vel
