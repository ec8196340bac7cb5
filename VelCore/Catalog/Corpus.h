#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Documents for question answering with their retrieval test, identified by `id` (no equality).
struct Corpus {
    struct Doc {
        std::string id{};
        std::string title{};
        // Free text naming the kind of document.
        std::string kind{};
        std::string text{};

        bool operator==(const Doc& other) const;
        size_t hash() const;
    };

    // A test question and the ids of the documents that should answer it.
    struct Eval {
        std::string q{};
        std::vector<std::string> expect{};

        bool operator==(const Eval& other) const;
        size_t hash() const;
    };

    std::string id{};
    std::string title{};
    std::optional<std::string> note{};
    std::vector<Doc> docs{};
    std::vector<Eval> evals{};
};

void to_json(nlohmann::json& json, const Corpus::Doc& doc);
void from_json(const nlohmann::json& json, Corpus::Doc& doc);
void to_json(nlohmann::json& json, const Corpus::Eval& eval);
void from_json(const nlohmann::json& json, Corpus::Eval& eval);
void to_json(nlohmann::json& json, const Corpus& corpus);
void from_json(const nlohmann::json& json, Corpus& corpus);

} // namespace vel
