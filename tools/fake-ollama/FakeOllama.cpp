#include "FakeOllama.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "ImageLook.h"

namespace fakeollama {

using nlohmann::json;

namespace {

// A fixed time keeps replies identical from run to run, so they can be compared whole.
constexpr const char* createdAt = "2025-01-01T00:00:00Z";
// When a loaded model would be unloaded: the server's default keep-alive after createdAt.
constexpr const char* expiresAt = "2025-01-01T00:05:00Z";
// The chat template the server reports for a model that brings none of its own.
constexpr const char* plainTemplate = "{{ .Prompt }}";
// The answer to a plain chat request that no scripted answer matched.
constexpr const char* genericText = "스탠드인 모델의 기본 답입니다. 이 요청에 맞는 대본이 없습니다.";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because this form of std::equal reads as many characters of b as a
    // has. The casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// 64-bit FNV-1a. Digests and embeddings are built on it because its values are the same in each
// run and on each platform, which std::hash does not promise. The multiplication wraps modulo
// 2^64, as unsigned arithmetic allows.
uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ULL;
    // Read as unsigned char, so that bytes above 0x7F are not sign-extended before they are mixed
    // in.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Makes a made-up digest with the length of a SHA-256: 4 rounds of 16 hexadecimal digits give 64.
// The round number goes into the hashed text so the four parts differ, and the same seed gives the
// same digest each time.
std::string hex64(std::string_view seed) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (int round = 0; round < 4; ++round) {
        uint64_t value = fnv1a(std::string(seed) + "#" + std::to_string(round));
        for (int shift = 60; shift >= 0; shift -= 4)
            text += digits[(value >> shift) & 0xf];
    }
    return text;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, so "ff0a" becomes the bytes FF 0A. An odd last digit is left
    // out, and std::stoi throws when a pair does not start with a hexadecimal digit.
    for (size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16));
    }
    return bytes;
}

// The text a line element of a reply stands for.
std::string lineText(const json& element) {
    if (element.is_string()) return element.get<std::string>();
    // The object must hold nothing but "hex", so a reply line that merely has a member of that
    // name is still sent as JSON.
    if (element.is_object() && element.size() == 1 && element.contains("hex") && element["hex"].is_string()) {
        return fromHex(element["hex"].get<std::string>());
    }
    return element.dump();
}

std::string modelName(const json& body) {
    if (body.is_object()) {
        // "model" is tried first, so it wins when a body carries both names. A body with neither
        // gives an empty name, which modelNotFound() turns into a 400.
        for (const char* key : {"model", "name"}) {
            if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
        }
    }
    return {};
}

// A name without a tag means its "latest" tag, as the server reads it ("qwen3" is "qwen3:latest").
std::string fullName(const std::string& name) {
    auto slash = name.rfind('/');
    auto colon = name.rfind(':');
    // A colon marks a tag only after the last slash, since an earlier one belongs to a host's
    // port: "localhost:5000/m" has its colon before the slash and becomes
    // "localhost:5000/m:latest", while "a/m:7b" stays as it is.
    bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
    return tagged || name.empty() ? name : name + ":latest";
}

// Compares both names through fullName(), so "qwen3" finds an entry called "qwen3:latest" and the
// other way round. The result points into the list: it is good until that list changes, and only
// while the caller holds the lock.
json* findModel(json& list, const std::string& name) {
    if (!list.is_array()) return nullptr;
    for (auto& entry : list) {
        if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
            fullName(entry["name"].get<std::string>()) == fullName(name)) {
            return &entry;
        }
    }
    return nullptr;
}

void removeModel(json& list, const std::string& name) {
    if (!list.is_array()) return;
    json kept = json::array();
    for (auto& entry : list) {
        if (!(entry.is_object() && entry.value("name", "") == name)) kept.push_back(entry);
    }
    list = std::move(kept);
}

// Builds the reply form serve() reads: the status beside a body of {"error": message}.
json errorReply(int status, const std::string& message) {
    return {{"status", status}, {"body", {{"error", message}}}};
}

// The server's answer to a request for a model it does not have.
json modelNotFound(const std::string& model) {
    if (model.empty()) return errorReply(400, "model is required");
    return errorReply(404, "model \"" + model + "\" not found, try pulling it first");
}

// A "models" entry as the server lists it: what the script gives, with the members the server always
// sends filled in where the script leaves them out.
json listedEntry(const json& entry, bool loaded) {
    // An entry without a usable name goes out untouched, which lets a script send a malformed
    // listing.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) return entry;
    std::string name = entry["name"].get<std::string>();
    json details = {{"parent_model", ""},    {"format", "gguf"},         {"family", "llama"},
                    {"families", {"llama"}}, {"parameter_size", "8.0B"}, {"quantization_level", "Q4_K_M"}};
    // Merged member by member, so a script that gives only {"family": "qwen3"} still lists the
    // format "gguf" and the other defaults.
    if (entry.contains("details") && entry["details"].is_object()) details.update(entry["details"]);
    json listed = {{"name", name},
                   {"model", name},
                   {"size", int64_t{1000}},
                   {"digest", hex64(name)},
                   {"details", details}};
    if (loaded) {
        listed["expires_at"] = expiresAt;
        // Assumes the whole model sits in video memory; an entry's own "size_vram" replaces this
        // in the loop below.
        listed["size_vram"] = entry.value("size", int64_t{1000});
    } else {
        listed["modified_at"] = createdAt;
    }
    // The script's members are written last so that they win over the defaults. "details" is
    // skipped because it is already merged, and copying it would drop the defaults filled in
    // there.
    for (auto& [key, value] : entry.items()) {
        if (key != "details") listed[key] = value;
    }
    return listed;
}

json listedEntries(const json& list, bool loaded) {
    json listed = json::array();
    if (!list.is_array()) return list;
    for (const auto& entry : list)
        listed.push_back(listedEntry(entry, loaded));
    return listed;
}

// Whether the request asks for its answer in one piece ("stream": false); the server streams by default.
bool streams(const json& body) {
    // True means the reply is streamed. Only the JSON value false turns that off: a missing
    // member, null or the text "false" still streams.
    return !(body.is_object() && body.contains("stream") && body["stream"] == false);
}

bool sentTools(const json& body) {
    // An empty list counts as no tools, both for tool calls and for an answer's "tools" condition.
    return body.is_object() && body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
}

std::vector<float> embedding(const std::string& text, int dimensions) {
    // A size of zero or less gives an empty vector, and the loop below then does nothing.
    std::vector<float> vector(std::max(dimensions, 0));
    double length = 0;
    for (int index = 0; index < dimensions; ++index) {
        // Each component hashes the text together with its position. The remainder runs from 0 to
        // 2000000, so the value lies from -1 to 1: a remainder of 1500000 gives 0.5.
        double value = static_cast<double>(fnv1a(text + "#" + std::to_string(index)) % 2000001) / 1e6 - 1.0;
        vector[index] = static_cast<float>(value);
        length += value * value;
    }
    // Scales to unit length; the test keeps a vector of zeros from being divided by zero.
    if (length > 0) {
        for (auto& value : vector)
            value = static_cast<float>(value / std::sqrt(length));
    }
    return vector;
}

// Builds the progress lines of a pull. With an empty plan there are seven: the manifest, one line
// for the layer without "completed", two steps (500 and 1000 of 1000 bytes), the two closing
// states and "success".
json pullLines(const std::string& model, const json& plan) {
    json layers = plan.value("layers", json::array());
    if (!layers.is_array() || layers.empty()) {
        layers = json::array({{{"digest", "sha256:" + hex64(model)}, {"size", 1000}}});
    }
    // At least one step, which also keeps the division below from dividing by zero.
    int steps = std::max(1, plan.value("steps", 2));
    std::string end = plan.value("end", "success");

    json lines = json::array({{{"status", "pulling manifest"}}});
    for (const auto& layer : layers) {
        std::string digest = layer.value("digest", "sha256:" + hex64(layer.dump()));
        int64_t size = layer.value("size", int64_t{1000});
        // Skips the 7 characters of "sha256:" and shows the next 12 digits. The std::min keeps
        // substr from throwing on a shorter digest.
        std::string status = "pulling " + digest.substr(std::min<size_t>(7, digest.size()), 12);
        // The server leaves "completed" out until bytes arrive.
        lines.push_back({{"status", status}, {"digest", digest}, {"total", size}});
        for (int step = 1; step <= steps; ++step) {
            lines.push_back({{"status", status},
                             {"digest", digest},
                             {"total", size},
                             {"completed", size * step / steps}});
        }
    }
    // An error line ends the reply whatever "end" says, since this test comes first.
    if (plan.contains("error")) {
        lines.push_back({{"error", plan["error"]}});
        return lines;
    }
    if (end == "early") return lines;
    lines.push_back({{"status", "verifying sha256 digest"}});
    lines.push_back({{"status", "writing manifest"}});
    // A "cut" pull lacks just this line; builtInReply() also sets "cut" on the reply so that
    // serve() drops the connection there.
    if (end != "cut") lines.push_back({{"status", "success"}});
    return lines;
}

// Turns a plan into the lines of a streamed chat: one per content piece, one for the tool calls,
// then either an error line or the final line with its figures. Answers that are not streamed are
// built from the same lines by chatObject(), so both forms carry the same content.
json chatLines(const json& request, const json& plan) {
    std::string model = modelName(request);
    auto line = [&](json message, bool done) {
        return json{
            {"model", model}, {"created_at", createdAt}, {"message", std::move(message)}, {"done", done}};
    };
    json pieces = plan.value("content", json::array());
    // A plan may give its content as one text, which then becomes a single piece.
    if (pieces.is_string()) pieces = json::array({pieces});

    json lines = json::array();
    for (const auto& piece : pieces) {
        std::string text = piece.is_string() ? piece.get<std::string>() : piece.dump();
        lines.push_back(line({{"role", "assistant"}, {"content", text}}, false));
    }
    // The server makes tool calls only for a request that offered tools.
    if (plan.contains("toolCalls") && sentTools(request)) {
        json calls = json::array();
        for (const auto& call : plan["toolCalls"]) {
            calls.push_back({{"function",
                              {{"name", call.value("name", "")},
                               {"arguments", call.value("arguments", json::object())}}}});
        }
        lines.push_back(line({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, false));
    }
    if (plan.contains("error")) {
        // Returned without a final line, so the client sees the stream end with the error.
        lines.push_back({{"error", plan["error"]}});
        return lines;
    }
    if (plan.value("done", true)) {
        // Adds up the bytes of the messages' texts for the prompt count below; content that is not
        // a string adds nothing.
        int64_t promptLength = 0;
        for (const auto& message : request.value("messages", json::array())) {
            if (message.is_object() && message.contains("content") && message["content"].is_string()) {
                promptLength += static_cast<int64_t>(message["content"].get<std::string>().size());
            }
        }
        json final = line({{"role", "assistant"}, {"content", ""}}, true);
        final["done_reason"] = "stop";
        final["total_duration"] = 6000000;
        final["load_duration"] = 1000000;
        // A rough token count of four bytes each, plus one so that it is never zero: 10 bytes give
        // 10 / 4 + 1 = 3.
        final["prompt_eval_count"] = promptLength / 4 + 1;
        final["prompt_eval_duration"] = 2000000;
        // Counts one token per content piece, so the figure follows the chunk size unless "final"
        // overrides it.
        final["eval_count"] = static_cast<int64_t>(pieces.size());
        final["eval_duration"] = 3000000;
        // Merged last, so a script can replace the figures above, for example "done_reason" or
        // "eval_count".
        if (plan.contains("final") && plan["final"].is_object()) final.update(plan["final"]);
        lines.push_back(final);
    }
    return lines;
}

// The answer of a chat that asked for no stream: the lines' message pieces joined into one final object.
json chatObject(const json& lines) {
    json object;
    std::string content;
    json calls = json::array();
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        if (line.contains("message")) {
            const json& message = line["message"];
            if (message.contains("content") && message["content"].is_string())
                content += message["content"].get<std::string>();
            if (message.contains("tool_calls"))
                for (const auto& call : message["tool_calls"])
                    calls.push_back(call);
        }
        // Each object line replaces the one before, so the last one supplies the model, the times
        // and the figures. Its message is overwritten below by the joined text.
        object = line;
    }
    object["message"] = {{"role", "assistant"}, {"content", content}};
    if (!calls.empty()) object["message"]["tool_calls"] = calls;
    // Set here because a plan with "done": false has no final line, and the last piece then serves
    // as the base with "done" still false.
    object["done"] = true;
    if (!object.contains("done_reason")) object["done_reason"] = "stop";
    return object;
}

// The last user message's text, which the default chat answer echoes.
std::string lastUserText(const json& request) {
    std::string text;
    for (const auto& message : request.value("messages", json::array())) {
        if (message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
            message["content"].is_string()) {
            // Later user messages overwrite earlier ones. A user message without text content is
            // passed over, so the text before it stays; with no user text at all the result is
            // empty.
            text = message["content"].get<std::string>();
        }
    }
    return text;
}

// The text's characters: one UTF-8 sequence each (a stray byte counts as one).
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> found;
    size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<unsigned char>(text[index]);
        // The lead byte's top bits give the length: 0xED starts a 3-byte sequence because 0xED >>
        // 4 is 0xE. A continuation byte such as 0x80 matches no pattern and counts as one.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 1;
        // A sequence cut off by the end of the text falls back to single bytes, which also keeps
        // the loop below inside the text.
        if (index + length > text.size()) length = 1;
        for (size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        // Each byte lands in exactly one element, so joining the result gives the text back,
        // malformed bytes included.
        found.emplace_back(text.substr(index, length));
        index += length;
    }
    return found;
}

// Pieces of `chunk` characters each, never splitting a character.
json chunked(const std::string& text, int64_t chunk) {
    json pieces = json::array();
    std::string piece;
    int64_t count = 0;
    for (auto& character : characters(text)) {
        piece += character;
        // Five characters in chunks of 2 give pieces of 2, 2 and 1. A chunk below 1 would never
        // match the count and leave the text in one piece; checkStream() refuses such values in a
        // script.
        if (++count == chunk) {
            pieces.push_back(piece);
            piece.clear();
            count = 0;
        }
    }
    // Empty text still yields one empty piece, so a chat answer has at least one message line.
    if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
    return pieces;
}

// Letters and digits count for the bigram vector; blanks, ASCII punctuation and the CJK and full-width
// punctuation blocks do not, so that spacing and punctuation barely move a text.
bool countsForBigrams(const std::string& character) {
    // Multi-byte characters are judged by their bytes below, since std::isalnum handles single
    // bytes only.
    if (character.size() == 1) return std::isalnum(static_cast<unsigned char>(character[0])) != 0;
    // U+3000..U+303F: CJK symbols and punctuation (E3 80 80 .. E3 80 BF); U+FF00..U+FF0F and the like
    // start with EF BC.
    if (character.size() == 3 && static_cast<unsigned char>(character[0]) == 0xE3 &&
        static_cast<unsigned char>(character[1]) == 0x80)
        return false;
    if (character.size() == 3 && static_cast<unsigned char>(character[0]) == 0xE2 &&
        static_cast<unsigned char>(character[1]) == 0x80)
        return false; // general punctuation: dashes, quotes, ellipsis
    return true;
}

// A unit vector counting the text's character pairs, each hashed to one of `dimensions` places with a
// sign: texts sharing most pairs point the same way, unrelated ones are nearly orthogonal. Case of ASCII
// letters is ignored. A text without a letter or digit gets the first axis.
std::vector<float> bigramEmbedding(const std::string& text, int dimensions) {
    // At least one place, because the hash is taken modulo this size and the fallback below writes
    // to the first element.
    std::vector<double> sums(static_cast<size_t>(std::max(dimensions, 1)));
    std::vector<std::string> kept;
    for (auto& character : characters(text)) {
        if (!countsForBigrams(character)) continue;
        // Only ASCII letters are folded; the other characters are compared as they are.
        if (character.size() == 1)
            character[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(character[0])));
        kept.push_back(std::move(character));
    }
    std::vector<std::string> grams;
    // A single character has no neighbour, so it stands as its own gram. Without this, one-letter
    // texts would all get the fallback vector.
    if (kept.size() == 1) grams.push_back(kept.front());
    // The pairs overlap: "abc" gives "ab" and "bc". `index + 1 < size` also holds for an empty
    // list, where size - 1 would wrap round.
    for (size_t index = 0; index + 1 < kept.size(); ++index)
        grams.push_back(kept[index] + kept[index + 1]);
    for (const auto& gram : grams) {
        uint64_t hash = fnv1a(gram);
        // The remainder picks the place and the top bit the sign, so different pairs that share a
        // place cancel out about as often as they add up.
        sums[hash % sums.size()] += (hash >> 63) != 0 ? -1.0 : 1.0;
    }
    double length = 0;
    for (double value : sums)
        length += value * value;
    std::vector<float> vector(sums.size());
    // Reached without grams, and also when the signs cancel in every place. The first axis keeps
    // the result at unit length and avoids dividing by zero.
    if (length == 0) {
        vector[0] = 1.0F;
        return vector;
    }
    for (size_t index = 0; index < sums.size(); ++index)
        vector[index] = static_cast<float>(sums[index] / std::sqrt(length));
    return vector;
}

// A unit vector with one more component, `shared`, that every text has, scaled back to unit length: the
// cosine c of two texts becomes (shared² + c) / (1 + shared²), the same order, but nothing is orthogonal,
// as with real embedding models. A weight of 0 leaves the vector as it is.
std::vector<float> withSharedAxis(std::vector<float> vector, double shared) {
    if (!(shared > 0)) return vector;
    // The incoming vector has length 1, so with the new component it has length sqrt(1 + shared²).
    // For a weight of 0.6 the square is 1.36: texts with cosine 0 move to 0.36 / 1.36, about 0.26,
    // and equal texts stay at 1.
    const double length = std::sqrt(1 + shared * shared);
    for (float& value : vector)
        value = static_cast<float>(value / length);
    // The result is one longer than the vector passed in, so 256 dimensions become 257.
    vector.push_back(static_cast<float>(shared / length));
    return vector;
}

// Every property name of a JSON schema, at any depth (table rows included).
void collectFieldNames(const json& schema, std::vector<std::string>& names, int depth = 0) {
    // The depth limit ends the recursion on schemas nested very deeply; names below it are not
    // collected.
    if (!schema.is_object() || depth > 32) return;
    if (schema.contains("properties") && schema["properties"].is_object()) {
        for (const auto& [name, member] : schema["properties"].items()) {
            names.push_back(name);
            collectFieldNames(member, names, depth + 1);
        }
    }
    // "items" is followed whether or not this level has properties, which is how the columns of a
    // table's rows are found. A name used at two levels appears twice.
    if (schema.contains("items")) collectFieldNames(schema["items"], names, depth + 1);
}

std::vector<std::string> fieldNames(const json& request) {
    std::vector<std::string> names;
    // A "format" that is plain text, such as "json", yields no names, so an answer with a "fields"
    // condition cannot fit it.
    if (request.is_object() && request.contains("format")) collectFieldNames(request["format"], names);
    return names;
}

// The contents of the request's messages with this role, joined by line feeds.
std::string messagesOf(const json& request, std::string_view role) {
    std::string text;
    for (const auto& message : request.value("messages", json::array())) {
        if (message.is_object() && message.value("role", "") == role && message.contains("content") &&
            message["content"].is_string()) {
            // The line feed goes between messages and not after the last. A marker is searched in
            // this joined text, so any system message may carry it.
            if (!text.empty()) text += '\n';
            text += message["content"].get<std::string>();
        }
    }
    return text;
}

// The pictures of a chat request's last user message, decoded once when an answer first looks at them.
class RequestPictures {
  public:
    // Keeps a reference, so the request has to outlive this object.
    explicit RequestPictures(const json& request) : request_(request) {}

    const std::vector<imagelook::Picture>& pictures() {
        if (decoded_) return *decoded_;
        // Filled in before the early returns, so a request without pictures is remembered too and
        // not searched again for the next answer.
        decoded_.emplace();
        const json* images = nullptr;
        if (!request_.is_object() || !request_.contains("messages") || !request_["messages"].is_array())
            return *decoded_;
        for (const auto& message : request_["messages"]) {
            // Reset by each user message: when the last one has no pictures, those of earlier
            // messages do not count.
            if (message.is_object() && message.value("role", "") == "user")
                images = message.contains("images") ? &message["images"] : nullptr;
        }
        if (!images || !images->is_array()) return *decoded_;
        // One pixel budget for the whole message. With 16000000 to start from, a 4000 x 3000
        // picture would leave 4000000 for the ones after it.
        int64_t budget = imagelook::maxPixels;
        // The limit counts positions in the list, so an entry that is no text or does not decode
        // uses one up as well.
        for (size_t index = 0; index < images->size() && index < imagelook::maxPictures; ++index) {
            const json& image = (*images)[index];
            if (!image.is_string()) continue;
            if (auto picture = imagelook::decodePicture(image.get_ref<const std::string&>(), budget)) {
                // Widened before the multiplication so that the product is computed in 64 bits.
                budget -= static_cast<int64_t>(picture->width) * picture->height;
                decoded_->push_back(std::move(*picture));
            }
        }
        return *decoded_;
    }

  private:
    const json& request_;
    std::optional<std::vector<imagelook::Picture>> decoded_;
};

// Whether one picture of the request shows every look; none does when it carries no picture that decodes.
bool picturesShow(const json& looks, RequestPictures& pictures) {
    // The looks are read once, before the pictures are gone through. Two looks found in two
    // different pictures do not count as a match.
    const auto wanted = imagelook::looksOf(looks);
    return std::any_of(pictures.pictures().begin(), pictures.pictures().end(), [&](const auto& picture) {
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const auto& look) { return imagelook::hasLook(picture, look); });
    });
}

// Whether every condition of an answer's "when" holds for the chat request.
bool answerFits(const json& when, const json& request, RequestPictures& pictures) {
    // Conditions that are absent do not restrict, so an answer with an empty "when" fits any
    // request and hides the answers after it. The get<> calls rely on the types checkAnswer() has
    // verified; a change made through update() is not checked again and has to keep them.
    if (!when.is_object()) return true;
    if (when.contains("model") && fullName(when["model"].get<std::string>()) != fullName(modelName(request)))
        return false;
    if (when.contains("system") &&
        messagesOf(request, "system").find(when["system"].get<std::string>()) == std::string::npos)
        return false;
    if (when.contains("user") &&
        lastUserText(request).find(when["user"].get<std::string>()) == std::string::npos)
        return false;
    // Compared for equality, so "tools": false demands a request without tools instead of lifting
    // the condition.
    if (when.contains("tools") && sentTools(request) != when["tools"].get<bool>()) return false;
    if (when.contains("afterTool")) {
        const json messages = request.value("messages", json::array());
        // Looks at the very last message, which tells the turn after a tool result from the one
        // that led to the call.
        const bool afterTool = messages.is_array() && !messages.empty() && messages.back().is_object() &&
                               messages.back().value("role", "") == "tool";
        if (afterTool != when["afterTool"].get<bool>()) return false;
    }
    if (when.contains("fields")) {
        auto names = fieldNames(request);
        for (const auto& wanted : when["fields"]) {
            // The wanted names must all be present, at any depth, but the format may have more.
            // When two schemas share fields, the answer with the longer list should come first.
            if (std::find(names.begin(), names.end(), wanted.get<std::string>()) == names.end()) return false;
        }
    }
    // Looked at last: decoding is the dearest check.
    if (when.contains("imageHas") && !picturesShow(when["imageHas"], pictures)) return false;
    return true;
}

// A value of the schema's shape: the stand-in's answer to a structured request it has no answer for.
json genericValue(const json& schema, int depth = 0) {
    // Gives a text for anything that is not a schema object and, past 32 levels, ends the
    // recursion.
    if (!schema.is_object() || depth > 32) return "스탠드인 답";
    // Tested before the type, because an enum limits the value whatever its type is.
    if (schema.contains("enum") && schema["enum"].is_array() && !schema["enum"].empty())
        return schema["enum"][0];
    std::string type = schema.value("type", "");
    if (type == "object") {
        json object = json::object();
        if (schema.contains("properties") && schema["properties"].is_object()) {
            // Fills in each property, required or not: {"n": integer, "tags": array of string}
            // gets 0 for "n" and a list with one text for "tags".
            for (const auto& [name, member] : schema["properties"].items())
                object[name] = genericValue(member, depth + 1);
        }
        return object;
    }
    // One element, so a client that goes through the rows has one to read. Without "items" the
    // element is the fallback text.
    if (type == "array") return json::array({genericValue(schema.value("items", json::object()), depth + 1)});
    if (type == "integer" || type == "number") return 0;
    if (type == "boolean") return false;
    return "스탠드인 답";
}

// One line naming a request that no answer matched, for the log.
std::string unansweredNote(const json& request) {
    std::string note = "no scripted answer for model \"" + modelName(request) + "\"";
    auto names = fieldNames(request);
    if (!names.empty()) {
        note += ", fields ";
        for (size_t index = 0; index < names.size(); ++index)
            note += (index ? "," : "") + names[index];
    }
    // Split into characters so that the cut at 40 cannot fall inside a multi-byte one. Line feeds
    // become spaces below to keep the note on one line.
    auto system = characters(messagesOf(request, "system"));
    if (!system.empty()) {
        std::string start;
        for (size_t index = 0; index < std::min<size_t>(system.size(), 40); ++index)
            start += system[index] == "\n" ? " " : system[index];
        note += ", system \"" + start + (system.size() > 40 ? "…" : "") + "\"";
    }
    return note + ": generic answer";
}

// What a stream setting holds, with `fallback`'s values where it leaves them out.
std::pair<int64_t, double> streamSetting(const json& setting, std::pair<int64_t, double> fallback) {
    if (!setting.is_object()) return fallback;
    // Used in layers: the script's setting over {16, 0}, then the answer's over that. With
    // {"chunk": 4} in the script and {"seconds": 0.5} in the answer the result is 4 characters,
    // 0.5 seconds apart.
    return {setting.value("chunk", fallback.first), setting.value("seconds", fallback.second)};
}

// A chat plan streaming `content` (text, or JSON written compactly) in pieces.
json answerPlan(const json& content, std::pair<int64_t, double> stream, int64_t repeat = 1) {
    std::string once = content.is_string() ? content.get<std::string>() : content.dump();
    std::string text;
    text.reserve(once.size() * static_cast<size_t>(repeat));
    // Repeated before it is cut into pieces, so a piece may span two copies: "abc" sent twice in
    // chunks of 4 gives "abca" and "bc".
    for (int64_t time = 0; time < repeat; ++time)
        text += once;
    return {{"content", chunked(text, stream.first)}, {"pace", stream.second}};
}

// MARK: - Script checks

[[noreturn]] void badMember(const std::string& where, const std::string& problem) {
    // `where` is the path to the member, such as "answers[2] (greeting).when.user", so the message
    // leads to the place in the script.
    throw std::runtime_error(where + ": " + problem);
}

void checkText(const json& value, const std::string& where) {
    if (!value.is_string() || value.get<std::string>().empty()) badMember(where, "expected a non-empty text");
}

void checkStream(const json& stream, const std::string& where) {
    if (!stream.is_object()) badMember(where, "expected an object {\"chunk\": N, \"seconds\": S}");
    for (const auto& [key, value] : stream.items()) {
        if (key == "chunk") {
            if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 1000000)
                badMember(where + ".chunk", "expected a whole number from 1 to 1000000");
        } else if (key == "seconds") {
            // Written as !(x >= 0) so that a NaN from a script built in code is refused too; x < 0
            // would let it through.
            if (!value.is_number() || !(value.get<double>() >= 0) || value.get<double>() > 60)
                badMember(where + ".seconds", "expected a number of seconds from 0 to 60");
        } else {
            // Unknown members are errors, so a misspelt "second" stops the start instead of being
            // ignored without notice.
            badMember(where + "." + key, "unknown member");
        }
    }
}

// Checks one entry of "answers" and throws at the first problem. The code that picks and plans
// answers reads these members without testing their types, so a new member needs its check here as
// well as its use there.
void checkAnswer(const json& answer, size_t index) {
    std::string where = "answers[" + std::to_string(index) + "]";
    // The id joins the path before anything else is checked, so later messages carry it; an id
    // that is no text is reported further down.
    if (answer.is_object() && answer.contains("id") && answer["id"].is_string())
        where += " (" + answer["id"].get<std::string>() + ")";
    if (!answer.is_object()) badMember(where, "expected an object");
    if (!answer.contains("content") || answer["content"].is_null())
        badMember(where, "no \"content\" (the answer's text, or its JSON value)");
    for (const auto& [key, value] : answer.items()) {
        if (key == "id") {
            checkText(value, where + ".id");
        } else if (key == "stream") {
            checkStream(value, where + ".stream");
        } else if (key == "when") {
            if (!value.is_object()) badMember(where + ".when", "expected an object");
            for (const auto& [condition, wanted] : value.items()) {
                std::string at = where + ".when." + condition;
                if (condition == "model" || condition == "system" || condition == "user") {
                    checkText(wanted, at);
                } else if (condition == "tools" || condition == "afterTool") {
                    if (!wanted.is_boolean()) badMember(at, "expected true or false");
                } else if (condition == "fields") {
                    if (!wanted.is_array() || wanted.empty()) badMember(at, "expected a list of field names");
                    for (size_t name = 0; name < wanted.size(); ++name)
                        checkText(wanted[name], at + "[" + std::to_string(name) + "]");
                } else if (condition == "imageHas") {
                    imagelook::checkLooks(wanted, at);
                } else {
                    badMember(at,
                              "unknown condition (model, system, user, fields, tools, afterTool, imageHas)");
                }
            }
        } else if (key == "toolCalls") {
            if (!value.is_array() || value.empty())
                badMember(where + ".toolCalls", "expected a list of calls");
            for (size_t call = 0; call < value.size(); ++call) {
                std::string at = where + ".toolCalls[" + std::to_string(call) + "]";
                if (!value[call].is_object()) badMember(at, "expected {\"name\": …, \"arguments\": {…}}");
                // A missing name arrives as null, which checkText() refuses like an empty one.
                checkText(value[call].value("name", json()), at + ".name");
                if (value[call].contains("arguments") && !value[call]["arguments"].is_object())
                    badMember(at + ".arguments", "expected an object");
            }
        } else if (key == "error") {
            checkText(value, where + ".error");
        } else if (key == "cut") {
            if (!value.is_boolean()) badMember(where + ".cut", "expected true or false");
        } else if (key == "final") {
            if (!value.is_object()) badMember(where + ".final", "expected an object");
        } else if (key == "repeat") {
            if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 1000000)
                badMember(where + ".repeat", "expected a whole number from 1 to 1000000");
        } else if (key != "content") {
            badMember(where + "." + key, "unknown member");
        }
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Header names are compared without regard to case, as HTTP defines them. The first match is
    // returned when a name occurs more than once.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

json RecordedRequest::json() const {
    // Parsing with exceptions off gives a discarded value for a bad body, which becomes null here.
    // The nlohmann:: prefix is needed because inside this class `json` names the member function.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// Shared by the listening side and the test's threads. `lock` guards the script, the queues, the
// recorded requests, the notes, the counters and `stopping`; `port` is set before the thread
// starts and then only read.
struct FakeOllama::State {
    mutable std::mutex lock;
    // Wakes replies that stall, pause or hold. They share it, so a change to `stopping` or
    // `releases` has to notify all of them.
    std::condition_variable wake;
    bool stopping = false;
    json script = json::object();
    // Scripted replies by path; handle() takes them from the front, whatever the request's method.
    std::map<std::string, std::deque<json>> queued;
    // Counts the "chat" turns handed out. Requests answered from "answers" do not move it on.
    size_t chatTurn = 0;
    std::vector<RecordedRequest> requests;

    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenEnded = false;
    int port = 0;

    // Holds the connection silent until the server stops or `seconds` pass.
    void stall(double seconds) {
        std::unique_lock guard(lock);
        // The predicate is checked before the first wait, so a stop that came earlier ends the
        // stall at once.
        wake.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    // Waits between two streamed lines; false when the server stops meanwhile.
    bool pause(double seconds) {
        std::unique_lock guard(lock);
        // wait_for returns the predicate's value, true when the server is stopping, hence the
        // negation.
        return !wake.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    // A count and not a flag: a release() that comes before its hold is kept for it, and each one
    // lets a single reply go on.
    size_t releases = 0;
    // Holds whose client went away, counted from the start and never reset.
    size_t abandoned = 0;
    mutable std::condition_variable_any abandonedChanged;

    // Holds the reply until released (true: go on) or the server stops. Meanwhile it writes an empty
    // line now and then, which clients skip, to notice a client that went away.
    bool hold(httplib::DataSink& sink) {
        std::unique_lock guard(lock);
        while (true) {
            if (stopping) return false;
            if (releases > 0) {
                --releases;
                return true;
            }
            // Wakes early on a release or stop; otherwise it looks in on the client every 20 ms. A
            // spurious wake-up just sends an empty line sooner.
            wake.wait_for(guard, std::chrono::milliseconds(20));
            if (stopping || releases > 0) continue;
            // The lock is let go for the write, which may block on a slow client and would
            // otherwise stop other requests and release(). The loop tests both flags again once it
            // has the lock back.
            guard.unlock();
            bool alive = sink.write("\n", 1);
            guard.lock();
            if (!alive) {
                ++abandoned;
                abandonedChanged.notify_all();
                return false;
            }
        }
    }

    std::vector<std::string> notes;
    // Called with the lock held.
    void note(const std::string& line) {
        notes.push_back(line);
        // Joined into one string first, so that a note reaches standard error as a single write to
        // the stream.
        std::cerr << "fake-ollama: " + line + "\n" << std::flush;
    }

    json nextReply(const httplib::Request& request);
    json builtInReply(const httplib::Request& request);
    void serve(const json& reply, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
};

void FakeOllama::State::handle(const httplib::Request& request, httplib::Response& response) {
    // Answered before anything is recorded, so asking for the list does not add to it.
    if (request.method == "GET" && request.path == "/fake/requests") {
        json list = json::array();
        {
            std::lock_guard guard(lock);
            for (const auto& recorded : requests) {
                list.push_back(
                    {{"method", recorded.method}, {"path", recorded.path}, {"body", recorded.body}});
            }
        }
        response.set_content(list.dump(), "application/json");
        return;
    }
    json reply;
    {
        // Recording and choosing share one lock, so with parallel clients the order of the records
        // is also the order in which queued replies and chat turns were used.
        std::lock_guard guard(lock);
        RecordedRequest recorded{request.method, request.path, request.body, {}};
        for (const auto& [key, value] : request.headers)
            recorded.headers.emplace_back(key, value);
        requests.push_back(std::move(recorded));
        reply = nextReply(request);
    }
    // Outside the lock, because serve() may wait in stall(), pause() or hold(), and these take the
    // same non-recursive mutex.
    serve(reply, response);
}

// Called with the lock held.
json FakeOllama::State::nextReply(const httplib::Request& request) {
    auto& queue = queued[request.path];
    // A queued reply replaces the built-in answer together with its effects: a scripted reply for
    // /api/pull does not add the model to the list.
    if (!queue.empty()) {
        json reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
    return builtInReply(request);
}

// Called with the lock held.
json FakeOllama::State::builtInReply(const httplib::Request& request) {
    const std::string& path = request.path;
    json body = json::parse(request.body, nullptr, false);
    // A body that is not JSON is treated as null, so its model name is empty and the paths that
    // need a model answer with an error.
    if (body.is_discarded()) body = json();
    std::string model = modelName(body);

    if (path == "/api/version" && request.method == "GET") {
        return {{"body", {{"version", script.value("version", std::string(pinnedVersion))}}}};
    }
    if (path == "/api/tags" && request.method == "GET") {
        return {{"body", {{"models", listedEntries(script.value("models", json::array()), false)}}}};
    }
    if (path == "/api/ps" && request.method == "GET") {
        return {{"body", {{"models", listedEntries(script.value("loaded", json::array()), true)}}}};
    }
    if (path == "/api/show" && request.method == "POST") {
        // Looked up by the name exactly as sent, and before the installed models, so a script can
        // describe a model it does not list.
        if (script.contains("show") && script["show"].contains(model))
            return {{"body", script["show"][model]}};
        json* entry = findModel(script["models"], model);
        if (!entry) return modelNotFound(model);
        json shown = {{"template", entry->value("template", std::string(plainTemplate))},
                      {"details", entry->value("details", json::object())},
                      {"model_info", entry->value("model_info", json::object())},
                      {"capabilities", entry->value("capabilities", json::array({"completion"}))},
                      {"modified_at", createdAt}};
        if (entry->contains("parameters")) shown["parameters"] = (*entry)["parameters"];
        return {{"body", shown}};
    }
    if (path == "/api/delete" && request.method == "DELETE") {
        // Has its own text, with single quotes and without the hint to pull, so it does not go
        // through modelNotFound().
        if (!findModel(script["models"], model)) return errorReply(404, "model '" + model + "' not found");
        removeModel(script["models"], model);
        // An empty reply: serve() sends status 200 without a body.
        return json::object();
    }
    if (path == "/api/generate" && request.method == "POST") {
        if (!findModel(script["models"], model)) return modelNotFound(model);
        const json keepAlive = body.is_object() ? body.value("keep_alive", json()) : json();
        // The number 0 and the texts "0" and "0s" unload. Anything else loads the model, a missing
        // keep_alive included.
        bool unload = keepAlive == 0 || keepAlive == "0" || keepAlive == "0s";
        if (unload) {
            removeModel(script["loaded"], model);
        } else if (!findModel(script["loaded"], model)) {
            // Cannot be null, as the model was found above. Adding to "loaded" leaves this pointer
            // into "models" valid.
            json* installed = findModel(script["models"], model);
            script["loaded"].push_back({{"name", installed->value("name", model)},
                                        {"size", installed->value("size", int64_t{1000})}});
        }
        return {{"body",
                 {{"model", model},
                  {"created_at", createdAt},
                  {"response", ""},
                  {"done", true},
                  {"done_reason", unload ? "unload" : "load"}}}};
    }
    if (path == "/api/pull" && request.method == "POST") {
        json plan = script.contains("pull") && script["pull"].contains(model) ? script["pull"][model]
                                                                              : json::object();
        // Starts as a copy of the plan so that reply options in it, such as "pace" or "stall",
        // reach serve().
        json reply = plan;
        reply["lines"] = pullLines(model, plan);
        if (plan.value("end", "") == "cut") reply["cut"] = true;
        bool succeeds = !plan.contains("error") && plan.value("end", "success") == "success";
        // The model is added when the pull is asked for, before its lines are sent, so a client
        // that leaves early still finds it listed. A plan with an error or another "end" adds
        // nothing.
        if (succeeds && !findModel(script["models"], model)) {
            int64_t size = 0;
            for (const auto& layer : plan.value("layers", json::array()))
                size += layer.value("size", int64_t{1000});
            // The size is the sum of the layers, 600 and 400 giving 1000. Without layers it is
            // 1000, the size of the default layer in pullLines().
            script["models"].push_back({{"name", model}, {"model", model}, {"size", size ? size : 1000}});
        }
        return reply;
    }
    if (path == "/api/embed" && request.method == "POST") {
        if (!findModel(script["models"], model)) return modelNotFound(model);
        json input = body.is_object() ? body.value("input", json::array()) : json::array();
        // A single text becomes a list of one, so the reply has one vector per input either way.
        if (input.is_string()) input = json::array({input});
        bool bigrams = script.value("embedding", "hash") == "bigram";
        // The size sets the number of hash places for bigrams, where too few would make unrelated
        // texts collide; that is why the default differs between the two kinds.
        int dimensions = script.value("embeddingSize", bigrams ? 256 : 8);
        double shared = bigrams ? script.value("embeddingShared", 0.0) : 0.0;
        json vectors = json::array();
        for (const auto& text : input) {
            std::string plain = text.is_string() ? text.get<std::string>() : text.dump();
            vectors.push_back(bigrams ? withSharedAxis(bigramEmbedding(plain, dimensions), shared)
                                      : embedding(plain, dimensions));
        }
        return {{"body",
                 {{"model", model},
                  {"embeddings", vectors},
                  {"total_duration", 1000000},
                  {"load_duration", 0},
                  {"prompt_eval_count", input.size()}}}};
    }
    if (path == "/api/chat" && request.method == "POST") {
        if (!findModel(script["models"], model)) return modelNotFound(model);
        json plan;
        const json& turns = script.value("chat", json::array());
        // Points into the script, which stays unchanged while the lock is held. The order of
        // choice is a fitting answer, then the next "chat" turn, then a generic answer if there
        // are "answers", and last an echo of the user's text.
        const json* answer = nullptr;
        if (script.contains("answers")) {
            // One object for the whole loop, so the request's pictures are decoded at most once
            // however many answers ask about them.
            RequestPictures pictures(body);
            for (const auto& entry : script["answers"]) {
                if (answerFits(entry.value("when", json::object()), body, pictures)) {
                    answer = &entry;
                    break;
                }
            }
        }
        auto stream = streamSetting(script.value("stream", json()), {16, 0.0});
        if (answer) {
            plan = answerPlan((*answer)["content"], streamSetting(answer->value("stream", json()), stream),
                              answer->value("repeat", int64_t{1}));
            if (answer->contains("toolCalls")) plan["toolCalls"] = (*answer)["toolCalls"];
            if (answer->contains("error")) plan["error"] = (*answer)["error"];
            if (answer->contains("final")) plan["final"] = (*answer)["final"];
            if (answer->value("cut", false)) {
                // Both are needed: "done" leaves out the final line, and "cut" makes serve() drop
                // the connection after the pieces.
                plan["done"] = false;
                plan["cut"] = true;
            }
        } else if (turns.is_array() && !turns.empty()) {
            // Stays on the last turn once they are used up: with two turns, the requests get 0, 1,
            // 1 and so on.
            plan = turns[std::min(chatTurn, turns.size() - 1)];
            ++chatTurn;
        } else if (script.contains("answers")) {
            bool structured = body.is_object() && body.contains("format");
            plan = answerPlan(structured ? genericValue(body["format"]) : json(genericText), stream);
            // Notes the request, so a test can find out through notes() that no answer fitted it.
            note(unansweredNote(body));
        } else {
            plan = {{"content", json::array({lastUserText(body)})}};
        }
        // A plan that brings its own body or lines is sent as it is, without the chat format.
        if (plan.contains("body") || plan.contains("lines")) return plan;
        json reply = plan;
        json lines = chatLines(body, plan);
        if (streams(body)) {
            // The rest of the copied plan stays in the reply; serve() picks out the options it
            // knows, such as "pace" and "cut", and ignores members like "content".
            reply["lines"] = std::move(lines);
        } else if (plan.contains("error")) {
            // With no stream to carry an error line, the error becomes the status and body of the
            // whole reply.
            reply["status"] = 500;
            reply["body"] = {{"error", plan["error"]}};
        } else {
            reply["body"] = chatObject(lines);
        }
        return reply;
    }
    return {{"status", 404}, {"body", "404 page not found"}};
}

void FakeOllama::State::serve(const json& reply, httplib::Response& response) {
    double stallSeconds = reply.value("stallSeconds", 30.0);
    // The head goes out after the handler has returned, so waiting here keeps even the status line
    // from the client.
    if (reply.value("stall", json()) == "head") stall(stallSeconds);
    response.status = reply.value("status", 200);

    if (reply.contains("body")) {
        const json& body = reply["body"];
        std::string text = body.is_string() ? body.get<std::string>() : body.dump();
        if (!reply.value("cut", false)) {
            response.set_content(text, body.is_string() ? "text/plain; charset=utf-8"
                                                        : "application/json; charset=utf-8");
            return;
        }
        // Promise the whole body, send half of it, then drop the connection.
        response.set_content_provider(text.size(), "application/json; charset=utf-8",
                                      [text](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset == 0) sink.write(text.data(), text.size() / 2);
                                          return false;
                                      });
        return;
    }
    // Without a body or lines the reply is the status alone.
    if (!reply.contains("lines")) return;

    std::vector<std::string> lines;
    for (const auto& element : reply["lines"])
        lines.push_back(lineText(element));
    std::string lineEnd = reply.value("lineEnd", "\n");
    // -1 stands for no stall, as it matches no line index. The number says how many lines go out
    // first, so 0 stalls after the head and before the first line. The text "head" is no number
    // and was dealt with above.
    int64_t stallAfter = reply.value("stall", json()).is_number() ? reply["stall"].get<int64_t>() : -1;
    int64_t holdAfter = reply.value("hold", json()).is_number() ? reply["hold"].get<int64_t>() : -1;
    bool cut = reply.value("cut", false);
    double pace = reply.value("pace", 0.0);
    // The provider runs after serve() has returned, so it holds copies of what it needs. `this`
    // stays valid because the destructor joins the server's thread before the state goes.
    response.set_chunked_content_provider("application/x-ndjson",
                                          [this, lines, lineEnd, stallAfter, holdAfter, stallSeconds, cut,
                                           pace](size_t, httplib::DataSink& sink) {
                                              for (size_t index = 0; index < lines.size(); ++index) {
                                                  // The order of steps matters: wait the pace, then
                                                  // hold, then stall, then write. Returning false at
                                                  // any of them drops the connection without the
                                                  // closing chunk.
                                                  if (index > 0 && pace > 0 && !pause(pace)) return false;
                                                  if (static_cast<int64_t>(index) == holdAfter && !hold(sink))
                                                      return false;
                                                  if (static_cast<int64_t>(index) == stallAfter) {
                                                      stall(stallSeconds);
                                                      return false;
                                                  }
                                                  std::string text = lines[index] + lineEnd;
                                                  if (!sink.write(text.data(), text.size())) return false;
                                              }
                                              // The loop tests for a stall before each line, so a
                                              // stall after the last line needs this test of its
                                              // own.
                                              if (static_cast<int64_t>(lines.size()) == stallAfter) {
                                                  stall(stallSeconds);
                                                  return false;
                                              }
                                              if (cut) return false;
                                              // Sends the closing chunk, by which a client tells a
                                              // complete reply from one that was cut.
                                              sink.done();
                                              return true;
                                          });
}

FakeOllama::FakeOllama(json script, int port) : state_(std::make_shared<State>()) {
    if (!script.is_object()) throw std::runtime_error("fake-ollama: the script must be a JSON object");
    // Checked before the port is bound, so a faulty script fails without a server having started.
    checkScript(script);
    // Both lists are created here so that the handlers can look up and append to them without
    // testing for them.
    for (const char* list : {"models", "loaded"}) {
        if (!script.contains(list)) script[list] = json::array();
    }
    if (script.contains("replies")) {
        for (auto& [path, replies] : script["replies"].items()) {
            for (auto& reply : replies)
                state_->queued[path].push_back(reply);
        }
    }
    state_->script = std::move(script);

    auto& server = state_->server;
    // One request per connection: no idle keep-alive connection outlives a test.
    server.set_keep_alive_max_count(1);
    // The handlers capture a plain pointer: they live in the server inside the state, and a
    // shared_ptr to that state would keep it alive for ever.
    auto* state = state_.get();
    auto handler = [state](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Delete(".*", handler);
    // No built-in answer uses PUT, but such a request is still recorded and can be given a queued
    // reply.
    server.Put(".*", handler);

    // Bound here and not on the thread, so the port is known and failures can be thrown to the
    // caller. The thread starts last, so no exception above leaves one running.
    if (port == 0) {
        state_->port = server.bind_to_any_port("127.0.0.1");
        if (state_->port <= 0) throw std::runtime_error("fake-ollama: cannot bind 127.0.0.1");
    } else {
        if (!server.bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("fake-ollama: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        state_->port = port;
    }
    state_->thread = std::thread([state] {
        state->server.listen_after_bind();
        state->listenEnded = true;
    });
}

FakeOllama::~FakeOllama() {
    {
        std::lock_guard guard(state_->lock);
        // Set first and under the lock, so that replies which are waiting give up. Otherwise
        // join() below would have to wait for a stall to run out, 30 seconds by default, or for a
        // hold to be released.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // stop() does nothing before the accept loop runs, so wait for it first.
    while (!state_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state_->server.stop();
    state_->thread.join();
}

int FakeOllama::port() const {
    return state_->port;
}

std::string FakeOllama::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<RecordedRequest> FakeOllama::requests() const {
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

std::vector<RecordedRequest> FakeOllama::requests(std::string_view path) const {
    std::vector<RecordedRequest> found;
    // requests() returns a copy made under the lock, so entries can be moved out of it. Taking the
    // lock here as well would deadlock.
    for (auto& request : requests()) {
        if (request.path == path) found.push_back(std::move(request));
    }
    return found;
}

void FakeOllama::enqueue(const std::string& path, json reply) {
    std::lock_guard guard(state_->lock);
    state_->queued[path].push_back(std::move(reply));
}

void FakeOllama::update(const std::function<void(json& script)>& change) {
    std::lock_guard guard(state_->lock);
    // Runs with the lock held, so the callback must not call other methods of this object that
    // take it. The changed script is not checked again.
    change(state_->script);
}

json FakeOllama::script() const {
    std::lock_guard guard(state_->lock);
    // A copy of the current script, including what pulls, deletes and loads have changed since the
    // start.
    return state_->script;
}

void FakeOllama::release() {
    {
        std::lock_guard guard(state_->lock);
        ++state_->releases;
    }
    // Wakes all waiters, because stalled and paused replies wait on the same variable and a single
    // wake-up could go to one of them.
    state_->wake.notify_all();
}

size_t FakeOllama::abandonedHolds() const {
    std::lock_guard guard(state_->lock);
    return state_->abandoned;
}

bool FakeOllama::waitForAbandonedHolds(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    // The count covers the whole run, so a test that waits a second time has to ask for a higher
    // total.
    return state_->abandonedChanged.wait_for(guard, limit, [&] { return state_->abandoned >= count; });
}

std::vector<std::string> FakeOllama::notes() const {
    std::lock_guard guard(state_->lock);
    return state_->notes;
}

void FakeOllama::checkScript(const json& script) {
    // Throws at the first problem. "answers", "stream" and the embedding settings are checked in
    // detail; other members pass unchecked.
    if (!script.is_object()) throw std::runtime_error("the script must be a JSON object");
    if (script.contains("answers")) {
        const json& list = script["answers"];
        if (!list.is_array()) badMember("answers", "expected a list of answers");
        for (size_t index = 0; index < list.size(); ++index)
            checkAnswer(list[index], index);
    }
    if (script.contains("stream")) checkStream(script["stream"], "stream");
    if (script.contains("embedding")) {
        const json& kind = script["embedding"];
        if (kind != "hash" && kind != "bigram") badMember("embedding", "expected \"hash\" or \"bigram\"");
    }
    if (script.contains("embeddingSize")) {
        const json& size = script["embeddingSize"];
        // The upper bound also keeps the value within the int that builtInReply() reads it into.
        if (!size.is_number_integer() || size.get<int64_t>() < 1 || size.get<int64_t>() > 65536)
            badMember("embeddingSize", "expected a whole number from 1 to 65536");
    }
    if (script.contains("embeddingShared")) {
        const json& shared = script["embeddingShared"];
        if (!shared.is_number() || !(shared.get<double>() >= 0) || shared.get<double>() > 100)
            badMember("embeddingShared", "expected a number from 0 to 100");
    }
}

json FakeOllama::withModels(const std::vector<std::string>& names, json script) {
    if (!script.contains("models")) script["models"] = json::array();
    // Adds entries with just a name, which listedEntry() completes when they are listed. They go
    // after those the script already has, and repeated names are kept.
    for (const auto& name : names)
        script["models"].push_back({{"name", name}});
    return script;
}

std::string FakeOllama::scriptHelp() {
    // Written by hand and tied to the code by nothing, so a new script member or reply option has
    // to be described here when builtInReply(), serve() or checkAnswer() learns it.
    return R"(Script: one JSON object; every member is optional.
  "version": "0.40.6"          GET /api/version answers {"version": ...}
  "models": [entry, ...]       the installed models; GET /api/tags answers {"models": [...]} with each entry
                               ({"name", "size", "details": {...}, "capabilities": [...], "model_info": {...}})
                               completed as the server lists it: "model", "modified_at", "size", "digest" and
                               "details" ("format", "family", "families", "parameter_size",
                               "quantization_level") where the entry leaves them out. A name without a tag
                               means NAME:latest. POST /api/chat, /api/generate, /api/embed and /api/show for
                               a model not listed here answer 404 {"error": "model \"NAME\" not found, try
                               pulling it first"} (400 "model is required" without a name);
                               DELETE /api/delete removes the entry (404 {"error"} for an unknown name)
  "loaded": [entry, ...]       GET /api/ps answers {"models": [...]}, entries completed likewise with
                               "expires_at" and "size_vram"; POST /api/generate with "keep_alive" 0 removes
                               the entry, any other keep_alive adds the installed model
  "show": {"NAME": body}       POST /api/show answer for a model; default: its entry's "template" (else
                               "{{ .Prompt }}", a model without a chat template of its own), "parameters"
                               when given, details, model_info, capabilities and "modified_at"
  "embeddingSize": 8           POST /api/embed answers {"embeddings": [...]}: one deterministic unit vector
                               of this length per input text
  "embedding": "hash"          how those vectors are made: "hash" (unrelated to the text) or "bigram": the
                               text's pairs of adjacent letters and digits (ASCII case ignored) counted
                               into "embeddingSize" places (default 256 then), so that texts sharing most
                               pairs have a cosine near 1 and unrelated texts one near 0
  "embeddingShared": 0.6       bigram vectors get one more component of this weight before they are
                               scaled to unit length, so a cosine c becomes (w² + c) / (1 + w²): the same
                               order, nothing orthogonal, as real embedding models score (default 0)
  "pull": {"NAME": plan}       POST /api/pull streams NDJSON: "pulling manifest", per layer a line without
                               "completed" and then "steps" lines up to its size, "verifying sha256 digest",
                               "writing manifest", "success"; a successful pull adds the model to "models".
                               plan: {"layers": [{"digest": "sha256:...", "size": N}], "steps": 2,
                                      "end": "success" | "early" (clean end after the layers) | "cut"
                                      (connection dropped before "success"), "error": "TEXT" (an
                                      {"error"} line after the layers, then a clean end)}
                               and any reply options below; default: one 1000-byte layer, success
  "chat": [plan, ...]          POST /api/chat answers, one plan per request in turn, the last repeating:
                               {"content": ["piece", ...] (one message line each),
                                "toolCalls": [{"name": "f", "arguments": {...}}] (one line after the pieces,
                                only when the request offered tools),
                                "error": "TEXT" (an {"error"} line instead of the final line),
                                "done": false (no final line), "final": {...} (members merged into the
                                final line: eval_count, eval_duration, prompt_eval_count, load_duration...)}
                               and any reply options below; default: echo the last user message. With
                               "stream": false in the request the answer is one JSON object: the pieces
                               joined into its message, the final line's figures (500 {"error"} for "error")
  "answers": [answer, ...]     POST /api/chat answers chosen by what the request carries, tried in order
                               (the first that fits wins) before "chat":
                               {"id": "label",
                                "when": {"model": "TAG", "system": "MARKER" (found in the system text),
                                         "user": "MARKER" (found in the last user message),
                                         "fields": ["name", ...] (all among the property names of the
                                         request's "format", at any depth),
                                         "tools": true|false (the request offered tools or not),
                                         "afterTool": true|false (its last message is a tool result),
                                         "imageHas": look or [look, ...] (one picture of the last user
                                         message, PNG or JPEG in base64, shows every look:
                                         {"colour": "#RRGGBB", "tolerance": 40 (largest difference of
                                          any channel), "region": [left, top, right, bottom] (a box in
                                          fractions of the width and height, default [0, 0, 1, 1]),
                                          "minShare": 0.01 (share of the box's pixels near the colour)};
                                         broken pictures, and pictures past 16 million pixels (a
                                         message's first eight together), show nothing)},
                                "content": "text" or any JSON value (sent written compactly),
                                "toolCalls": [{"name": "f", "arguments": {...}}] (as in a chat plan),
                                "stream": {"chunk": N, "seconds": S} (overrides the script's "stream"),
                                "repeat": N (the content sent N times over, 1 to 1000000),
                                "error": "TEXT" (an {"error"} line after the pieces instead of the final
                                line), "cut": true (the connection dropped after the pieces),
                                "final": {...} (members merged into the final line, as in a chat plan:
                                "done_reason": "length" for an answer cut at the token limit)}
                               A request no answer fits gets the "chat" turns when the script has any,
                               else the generic answer (a value of the format's shape, or a fixed text),
                               and a line on standard error names it. The schema's type name never
                               reaches the server, so an answer picks a schema by its field names.
  "stream": {"chunk": 16, "seconds": 0}
                               answers stream in pieces of "chunk" characters, "seconds" apart
  "replies": {"/api/PATH": [reply, ...]}
                               scripted replies used in turn before the built-in answer of that path
Reply (a scripted reply, or options added to a pull or chat plan):
  "status": 200                HTTP status
  "body": JSON or "text"       whole body: JSON written compactly, a string sent as is
  "lines": [line, ...]         chunked body, each followed by "lineEnd" (default "\n"): a string sent as is,
                               {"hex": "ff0a"} as raw bytes, any other JSON written compactly
  "stall": "head" | N          hold the reply silent before its head, or after N lines, until the client
                               gives up or the server stops ("stallSeconds", default 30); then drop it
  "hold": N                    after N lines, wait for release() (library only) before the rest, sending an
                               empty line every 20 ms meanwhile; a client that goes away is counted
  "cut": true                  drop the connection after the lines (or halfway through "body")
  "pace": S                    wait S seconds before each line after the first
Every request is recorded; GET /fake/requests lists them as [{"method", "path", "body"}].
)";
}

} // namespace fakeollama
