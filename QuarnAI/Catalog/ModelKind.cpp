/*
 * Answers questions about a model kind from one constant table, using the enum value as the row
 * index. The string accessors each read one column of that row, while fromRawValue() searches the
 * raw column in the other direction, and the JSON functions at the end are built on those two.
 * Base URLs and the local, remote and subscription tests are not in the table but compare cases
 * directly, so a new case needs a row, an entry in allCases() and a look at each of those tests.
 */
#include "QuarnAI/Catalog/ModelKind.h"

#include <nlohmann/json.hpp>

namespace quarn {

namespace {

// The Ollama server's loopback port; the base URL names it.
constexpr int ollamaPort = 11534;

// A null pointer in the last two columns means the kind has no such value; text() turns it into
// nullopt.
struct KindRow {
    std::string_view raw;
    std::string_view title;
    const char* providerID;
    const char* apiKeyVariable;
};

// In case order.
constexpr KindRow rows[] = {
    {"anthropic", "Anthropic", "anthropic", "ANTHROPIC_API_KEY"},
    {"openai", "OpenAI", "openai-api", "OPENAI_API_KEY"},
    {"openrouter", "OpenRouter", "openrouter", "OPENROUTER_API_KEY"},
    {"ollama", "이 컴퓨터의 Ollama", nullptr, nullptr},
    {"mlx", "이 컴퓨터의 MLX", nullptr, nullptr},
    {"lmstudio", "이 컴퓨터의 LM Studio", nullptr, nullptr},
    {"otherLocal", "이 컴퓨터의 다른 서버", nullptr, nullptr},
    {"hermes", "Hermes 설정", nullptr, nullptr},
    {"chatgpt", "ChatGPT", "openai-codex", nullptr},
    {"grok", "Grok", "xai-oauth", nullptr},
    {"claude", "Claude", "claude-subscription-directsdk-experimental", nullptr},
    {"xai", "xAI", "xai", "XAI_API_KEY"},
};

// Unchecked index: the table must hold one row per enumerator, in the same order. ollama is
// enumerator 3 and so picks the fourth row; a row inserted elsewhere would shift the answers of
// those after it.
const KindRow& row(ModelKind kind) {
    return rows[kind.value];
}

// The null test must come first, since building a std::string from a null pointer is undefined.
std::optional<std::string> text(const char* value) {
    if (!value) return std::nullopt;
    return std::string(value);
}

} // namespace

const std::array<ModelKind, 12>& ModelKind::allCases() {
    static const std::array<ModelKind, 12> cases = {anthropic,  openai, openrouter, ollama, mlx,    lmstudio,
                                                    otherLocal, hermes, chatgpt,    grok,   claude, xai};
    return cases;
}

// The match is case-sensitive: "ollama" is found, "Ollama" is not.
std::optional<ModelKind> ModelKind::fromRawValue(std::string_view raw) {
    for (ModelKind kind : allCases()) {
        if (row(kind).raw == raw) return kind;
    }
    return std::nullopt;
}

std::string_view ModelKind::rawValue() const {
    return row(*this).raw;
}

std::string_view ModelKind::title() const {
    return row(*this).title;
}

std::optional<std::string> ModelKind::providerID() const {
    return text(row(*this).providerID);
}

std::optional<std::string> ModelKind::apiKeyVariable() const {
    return text(row(*this).apiKeyVariable);
}

// mlx is local yet has no URL here, so isLocal() does not promise a value.
std::optional<std::string> ModelKind::baseURL() const {
    switch (value) {
    case ollama:
        return "http://127.0.0.1:" + std::to_string(ollamaPort) + "/v1";
    case lmstudio:
        return "http://127.0.0.1:1234/v1";
    case otherLocal:
        return "http://127.0.0.1:8080/v1";
    default:
        return std::nullopt;
    }
}

bool ModelKind::isLocal() const {
    return value == ollama || value == mlx || value == lmstudio || value == otherLocal;
}

// hermes is neither local nor remote, so the two tests are not opposites.
bool ModelKind::isRemote() const {
    return !isLocal() && value != hermes;
}

bool ModelKind::isSubscription() const {
    return value == chatgpt || value == grok || value == claude;
}

// Narrower than isSubscription(): claude is left out.
bool ModelKind::isOAuthSubscription() const {
    return value == chatgpt || value == grok;
}

} // namespace quarn

void nlohmann::adl_serializer<quarn::ModelKind>::to_json(nlohmann::json& json, const quarn::ModelKind& kind) {
    json = std::string(kind.rawValue());
}

quarn::ModelKind nlohmann::adl_serializer<quarn::ModelKind>::from_json(const nlohmann::json& json) {
    // get<std::string>() rejects every non-string with a type error.
    auto raw = json.get<std::string>();
    // The unknown text is not kept, so encoding the result again writes "hermes" in its place.
    return quarn::ModelKind::fromRawValue(raw).value_or(quarn::ModelKind::hermes);
}
