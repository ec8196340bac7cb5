#pragma once

#include <QByteArray>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "common/RunProgram.h"

namespace demorun {

namespace fs = std::filesystem;

inline const fs::path appProgram = fs::path(QUARN_BINARY_DIR) / "Dravik" / "Dravik";

// The fixture catalog plus the scripted scenarios "t.steps" (three steps) and "t.call" (a call), both in
// the clinic package.
inline quarntest::CatalogVersion scriptedCatalog(const guitest::Model& fixture) {
    // A scenario has to be listed in its package as well as defined in the scenario file, so the
    // ids added here must equal those set below.
    auto version = fixture.fixtureCatalog([](nlohmann::json& packages) {
        packages[0]["scenarios"].push_back("t.steps");
        packages[0]["scenarios"].push_back("t.call");
    });
    for (auto& [path, contents] : version.files) {
        // The contents are bound by reference, so the assignment at the end of the loop changes
        // the version that is returned.
        if (path != "scenarios/clinic.json") continue;
        auto scenarios = nlohmann::json::parse(contents);
        // Copies an existing scenario and overrides only some fields, so the rest stays as the
        // fixture has it. The indexes rely on the order in the fixture's file: 1 is the base for
        // the steps, 0 for the call.
        nlohmann::json steps = scenarios[1];
        steps["id"] = "t.steps";
        steps["title"] = "고정 대본 시연";
        steps["subtitle"] = "세 단계가 1초씩 걸린다";
        steps["steps"] = nlohmann::json::array({{{"title", "준비"}, {"note", "준비를 설명한다."}},
                                                {{"title", "쓰기"}, {"note", "쓰기를 설명한다."}},
                                                {{"title", "저장"}, {"note", "저장을 설명한다."}}});
        nlohmann::json call = scenarios[0];
        call["id"] = "t.call";
        call["title"] = "고정 대본 전화";
        scenarios.push_back(steps);
        scenarios.push_back(call);
        contents = scenarios.dump(2);
    }
    return version;
}

// The application as a program over the fixture's folders, with the scripted catalog installed and
// trusted and the stand-in model server on the fixed port.
class DemoRunTest : public ::testing::Test {
  protected:
    // The server listens on the client's own port constant, so the separate process needs no
    // setting to reach it. The port can have one listener, so these tests do not suit running side
    // by side.
    void SetUp() override {
        server =
            std::make_unique<fakeollama::FakeOllama>(nlohmann::json::object(), quarn::OllamaClient::port);
        fixture.install(scriptedCatalog(fixture));
    }

    quarntest::ProgramResult runApp(const std::vector<std::string>& arguments) const {
        // An environment variable holds text, so the key is passed in Base64.
        QByteArray key = QByteArray::fromStdString(fixture.signer.publicKey()).toBase64();
        // The offscreen platform needs no display, and a scale factor of 1 keeps the picture sizes
        // the tests check independent of the machine.
        return quarntest::runProgram(appProgram, arguments,
                                     {
                                         {"QT_QPA_PLATFORM", "offscreen"},
                                         {"QT_SCALE_FACTOR", "1"},
                                         {"DRAVIK_HOME", fixture.data.string()},
                                         {"QUARNCORE_HOME", (fixture.folder / "core").string()},
                                         {"XDG_CONFIG_HOME", (fixture.folder / "config").string()},
                                         {"DRAVIK_TEST_CATALOG_KEY", key.toStdString()},
                                         {"DRAVIK_TEST_ONLINE", "1"},
                                     });
    }

    // With DEMO_E2E_KEEP set, the pictures are copied there for a reviewer to open.
    static void keep(const fs::path& folder) {
        const char* target = std::getenv("DEMO_E2E_KEEP");
        if (!target || !*target) return;
        // Errors are collected and dropped, so a failed copy does not fail the test.
        std::error_code error;
        fs::create_directories(target, error);
        fs::copy(folder, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    }

    // A folder that does not exist gives an empty list and no exception, so the test fails on the
    // name it looks for.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Every file named like `pattern`'s extension under `root`.
    static std::vector<fs::path> filesEndingIn(const fs::path& root, const std::string& extension) {
        std::vector<fs::path> found;
        std::error_code error;
        // Advanced by hand because a range-based loop would throw on a folder that cannot be read.
        // The extension compared includes its dot, as in ".md".
        for (auto it = fs::recursive_directory_iterator(root, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file() && it->path().extension() == extension) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    guitest::Model fixture;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

} // namespace demorun
