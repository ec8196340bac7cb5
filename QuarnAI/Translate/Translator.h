#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Translate/TranslationBackend.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "QuarnAI/Translate/TranslationRoute.h"
#include "QuarnSupport/JSONValue.h"

namespace quarn {

// Korean texts into another language: on the device when it can, else through a language model. Holds no
// state; calls may run on any threads at once.
struct Translator {
    // Language code to Korean name, 20 entries, built once.
    static const std::map<std::string, std::string, std::less<>>& names();
    // The Korean name; a code not in the table (matched exactly) comes back unchanged.
    static std::string languageName(std::string_view code);

    // device for an installed pair, needsDownload for a supported one, ai otherwise. Never throws.
    static TranslationRoute route(std::string_view to, std::string_view from = "ko",
                                  const TranslationBackend& backend = *TranslationBackend::system());

    // Translates on the device when the route is device and that succeeds (its failure is dropped), else
    // with `engine`; without an engine throws QuarnError "<language name> 번역을 이 컴퓨터에서 할 수 없다".
    // Errors of the model step pass through.
    static TranslationResult translate(const std::vector<std::string>& texts, std::string_view to,
                                       const TextEngine* engine,
                                       const TranslationBackend& backend = *TranslationBackend::system(),
                                       const CancelToken& token = CancelToken::current());

    // The on-device step alone: one session, text by text; texts without a word (AnswerText::holdsWord:
    // blank lines, a lone brace or dash, numbers alone) are kept as they are without being sent. The
    // session's errors pass through.
    static std::vector<std::string>
    translateOnDevice(const std::vector<std::string>& texts, std::string_view to, std::string_view from,
                      const TranslationBackend& backend = *TranslationBackend::system(),
                      const CancelToken& token = CancelToken::current());

    // The model step alone: one structured request for all texts with a word, the others kept as they are;
    // the answer's "items", exactly one per text sent. Throws QuarnError "번역 답에 items 목록이 없다" when
    // the answer holds no "items" array, or an empty one for texts that were sent, and names the counts when
    // the list is shorter or longer.
    static std::pair<std::vector<std::string>, Usage>
    translateWithModel(const std::vector<std::string>& texts, std::string_view to, const TextEngine& engine,
                       const CancelToken& token = CancelToken::current());

    // What the model step sends.
    static OutputSchema modelSchema();
    static TextRequest modelRequest(const std::vector<std::string>& texts, std::string_view to);
    // The model's answer as `count` texts; throws as translateWithModel does.
    static std::vector<std::string> fittedAnswer(const JSONValue& answer, size_t count);
};

} // namespace quarn
