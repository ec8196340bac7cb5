#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/CatalogJSON.h"
#include "common/TempDir.h"

namespace catalogtest {

using nlohmann::json;

// A catalog folder in a temporary folder, written file by file.
class CatalogFolder {
  public:
    CatalogFolder() { write("packages.json", json::array()); }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return dir_.path() / relative; }

    void write(const std::string& relative, const json& value) const { writeText(relative, value.dump(2)); }
    // A JSON array of `items`; `{one}` alone would be taken for `one` itself.
    void write(const std::string& relative, std::initializer_list<json> items) const {
        write(relative, json(std::vector<json>(items)));
    }
    void writeText(const std::string& relative, const std::string& text) const {
        quarntest::writeFile(dir_.path() / relative, text);
    }

    vel::Catalog load() const { return vel::Catalog::load(dir_.path()); }

    // The message loading fails with; "loaded" when it does not fail.
    std::string failure() const {
        try {
            load();
        } catch (const std::exception& error) {
            return quarn::QuarnError::describe(error);
        }
        return "loaded";
    }

  private:
    quarntest::TempDir dir_;
};

// The configuration of a flow as the flow fixtures hold it.
inline json flowConfig(const std::string& flow) {
    return vel::CatalogJSON::readFile(std::filesystem::path(QUARN_SOURCE_DIR) / "tests/VelCore/data/flows" /
                                      (flow + ".json"));
}

// `count` steps with notes.
inline json stepsJSON(int count) {
    json steps = json::array();
    for (int index = 1; index <= count; ++index)
        steps.push_back(
            {{"title", "단계 " + std::to_string(index)}, {"note", "설명 " + std::to_string(index)}});
    return steps;
}

// A scenario of `flow` with its fixture configuration and the flow's step count.
inline json scenarioJSON(const std::string& id, const std::string& flow, int steps, json config = nullptr) {
    return {{"id", id},
            {"title", id + " 제목"},
            {"subtitle", id + " 부제"},
            {"flow", flow},
            {"steps", stepsJSON(steps)},
            {"config", config.is_null() ? flowConfig(flow) : std::move(config)}};
}

inline std::filesystem::path minimalFixture() {
    return std::filesystem::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min";
}

} // namespace catalogtest
