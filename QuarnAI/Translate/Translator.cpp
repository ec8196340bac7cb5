#include "QuarnAI/Translate/Translator.h"

#include <chrono>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

constexpr const char* systemText = "너는 전문 번역가다. 뜻을 바꾸지 말고 자연스럽게 번역한다. 번역문만 쓴다.";
constexpr double modelTemperature = 0.1;

QuarnError cannotTranslate(std::string_view to) {
    return QuarnError(Translator::languageName(to) + " 번역을 이 컴퓨터에서 할 수 없다");
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class UnavailableTranslationBackend : public TranslationBackend {
  public:
    Status status(std::string_view, std::string_view) const override { return Status::unsupported; }
    std::unique_ptr<TranslationSession> makeSession(std::string_view, std::string_view to) const override {
        throw cannotTranslate(to);
    }
};

} // namespace

std::shared_ptr<const TranslationBackend> TranslationBackend::system() {
    static const auto backend = std::make_shared<const UnavailableTranslationBackend>();
    return backend;
}

const std::map<std::string, std::string, std::less<>>& Translator::names() {
    // Besides the translation languages, the codes the catalog and the voices use ("zh", "pt"), so that no
    // screen shows a bare code.
    static const std::map<std::string, std::string, std::less<>> table{
        {"en", "영어"},       {"ja", "일본어"},     {"zh-Hans", "중국어(간체)"},
        {"vi", "베트남어"},   {"th", "태국어"},     {"id", "인도네시아어"},
        {"ne", "네팔어"},     {"km", "크메르어"},   {"my", "미얀마어"},
        {"uz", "우즈베크어"}, {"mn", "몽골어"},     {"ru", "러시아어"},
        {"es", "스페인어"},   {"fr", "프랑스어"},   {"de", "독일어"},
        {"ko", "한국어"},     {"zh", "중국어"},     {"zh-Hant", "중국어(번체)"},
        {"pt", "포르투갈어"}, {"it", "이탈리아어"},
    };
    return table;
}

std::string Translator::languageName(std::string_view code) {
    auto found = names().find(code);
    return found == names().end() ? std::string(code) : found->second;
}

TranslationRoute Translator::route(std::string_view to, std::string_view from,
                                   const TranslationBackend& backend) {
    switch (backend.status(from, to)) {
    case TranslationBackend::Status::installed:
        return TranslationRoute::device;
    case TranslationBackend::Status::supported:
        return TranslationRoute::needsDownload;
    case TranslationBackend::Status::unsupported:
        break;
    }
    return TranslationRoute::ai;
}

TranslationResult Translator::translate(const std::vector<std::string>& texts, std::string_view to,
                                        const TextEngine* engine, const TranslationBackend& backend,
                                        const CancelToken& token) {
    auto start = std::chrono::steady_clock::now();
    if (route(to, "ko", backend) == TranslationRoute::device) {
        try {
            auto translated = translateOnDevice(texts, to, "ko", backend, token);
            return TranslationResult{std::string(to), TranslationRoute::device, std::move(translated),
                                     secondsSince(start)};
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The model route below stands in for a failed device.
        }
    }
    if (!engine) throw cannotTranslate(to);
    auto translated = translateWithModel(texts, to, *engine, token).first;
    return TranslationResult{std::string(to), TranslationRoute::ai, std::move(translated),
                             secondsSince(start)};
}

std::vector<std::string> Translator::translateOnDevice(const std::vector<std::string>& texts,
                                                       std::string_view to, std::string_view from,
                                                       const TranslationBackend& backend,
                                                       const CancelToken& token) {
    auto session = backend.makeSession(from, to);
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        if (!AnswerText::holdsWord(text)) {
            out.push_back(text);
            continue;
        }
        out.push_back(session->translate(text, token));
    }
    return out;
}

OutputSchema Translator::modelSchema() {
    return OutputSchema::object("Translation",
                                {OutputSchema::Property("items", OutputSchema::array(OutputSchema::text()),
                                                        "입력과 같은 순서·같은 개수의 번역문")});
}

TextRequest Translator::modelRequest(const std::vector<std::string>& texts, std::string_view to) {
    std::string list;
    for (size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) list += "\n";
        list += std::to_string(index + 1) + ". " + texts[index];
    }
    std::string message = "다음 한국어 문장들을 " + languageName(to) + "(" + std::string(to) +
                          ")로 번역하라. 번호 순서대로 items에 넣어라.\n\n" + list;
    TextRequest request;
    request.system = systemText;
    request.messages.push_back(ChatMessage::user(std::move(message)));
    request.temperature = modelTemperature;
    return request;
}

std::vector<std::string> Translator::fittedAnswer(const JSONValue& answer, size_t count) {
    const JSONValue* items = answer.get("items");
    const auto* array = items ? items->arrayPtr() : nullptr;
    // An answer without its list would pass for a translation of empty texts. Engines bring answers into
    // the schema's shape, which turns a missing or malformed list into an empty one, so an empty list for
    // texts that were sent counts as missing too.
    // The answer's field is named only for the log and the tools.
    if (!array || (array->empty() && count > 0))
        throw QuarnError::withDetail("번역 답에 번역문이 없어요 — 다시 해 보세요",
                                     "번역 답에 items 목록이 없다");
    // A text left out would be shown and saved untranslated as if it were done.
    if (array->size() < count)
        throw QuarnError::withDetail("번역 답에 문장 " + std::to_string(count) + "개 중 " +
                                         std::to_string(array->size()) + "개만 왔어요 — 다시 해 보세요",
                                     "번역 답의 items가 " + std::to_string(count) + "개 중 " +
                                         std::to_string(array->size()) + "개뿐이다");
    // One more item than texts means the model split or added one: which text each belongs to is unknown.
    if (array->size() > count)
        throw QuarnError::withDetail("번역 답의 문장 수가 맞지 않아요(" + std::to_string(count) + "개에 " +
                                         std::to_string(array->size()) + "개) — 다시 해 보세요",
                                     "번역 답의 items가 " + std::to_string(count) + "개여야 하는데 " +
                                         std::to_string(array->size()) + "개다");
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t index = 0; index < count; ++index)
        out.push_back((*array)[index].text());
    return out;
}

std::pair<std::vector<std::string>, Usage>
Translator::translateWithModel(const std::vector<std::string>& texts, std::string_view to,
                               const TextEngine& engine, const CancelToken& token) {
    // Texts with nothing to translate (blank lines, a lone brace or dash, numbers alone) stay as they are,
    // so that every item the model returns must hold a translation.
    std::vector<std::string> asked;
    std::vector<size_t> places;
    for (size_t index = 0; index < texts.size(); ++index) {
        if (!AnswerText::holdsWord(texts[index])) continue;
        asked.push_back(texts[index]);
        places.push_back(index);
    }
    if (asked.empty()) return {texts, Usage{}};
    auto [answer, usage] = engine.generate(modelRequest(asked, to), modelSchema(), token);
    const auto translated = fittedAnswer(answer, asked.size());
    std::vector<std::string> out = texts;
    for (size_t index = 0; index < places.size(); ++index)
        out[places[index]] = translated[index];
    return {std::move(out), usage};
}

} // namespace quarn
