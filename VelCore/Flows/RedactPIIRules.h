#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// One piece of personal data found in a document, by the rules or by a model.
struct PIISpan {
    // The found text, byte for byte as in the document.
    std::string text{};
    // Korean name of the kind of data ("전화번호", "이름", ...).
    std::string category{};
    // Who found it: "규칙" or "AI".
    std::string by{};

    // "category:text": two spans of one category and text share it.
    std::string id() const { return category + ":" + text; }
    bool operator==(const PIISpan&) const = default;
};

// Personal data with a fixed written form (resident numbers, cards, phones, e-mail, accounts, car plates)
// found by six fixed patterns, and the masking of any found value by its category. Stateless; any thread.
struct PIIRules {
    PIIRules() = delete;

    static constexpr std::string_view byRules = "규칙";

    // The category and pattern of each rule, in the order in which they claim text.
    struct Rule {
        std::string_view category;
        std::string_view pattern;
    };
    static const std::vector<Rule>& table();

    // How long one rule may search one text. The e-mail and account patterns backtrack for a long time on
    // long runs of letters or digits; a rule that runs out keeps what it found.
    static constexpr std::chrono::milliseconds ruleTimeLimit{500};

    struct Findings {
        std::vector<PIISpan> spans{};
        // Categories of the rules that ran out of time, in table order.
        std::vector<std::string> timedOut{};
    };

    // The spans by rule (table order), each rule's in text order; a range overlapping one an earlier
    // match took is dropped.
    static Findings findAll(std::string_view text, std::chrono::milliseconds limit = ruleTimeLimit);
    static std::vector<PIISpan> find(std::string_view text) { return findAll(text).spans; }

    // The masked form of a found value, counting user-perceived characters.
    static std::string mask(std::string_view text, std::string_view category);
};

} // namespace vel
