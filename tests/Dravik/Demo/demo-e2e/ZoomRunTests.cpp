#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "Dravik/App/app-gui/ModelSupport.h"
#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "common/RunProgram.h"

namespace {

namespace fs = std::filesystem;

const fs::path zoomAppProgram = fs::path(QUARN_BINARY_DIR) / "Dravik" / "Dravik";
constexpr const char* zoomScenarioTitle = "사진 크게 보기";

// The application as a program with the fixture catalog, in which one scenario is the scripted fixture
// scenario "t.steps" (its screen carries the zoomable "photo").
class ZoomRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server =
            std::make_unique<fakeollama::FakeOllama>(nlohmann::json::object(), quarn::OllamaClient::port);
        auto version = fixture.fixtureCatalog([](nlohmann::json& packages) {
            for (auto& package : packages)
                for (auto& id : package["scenarios"])
                    if (id == "clinic-manual") id = "t.steps";
        });
        for (auto& [path, contents] : version.files) {
            if (path != "scenarios/clinic.json") continue;
            auto scenarios = nlohmann::json::parse(contents);
            for (auto& scenario : scenarios) {
                if (scenario["id"] != "clinic-manual") continue;
                scenario["id"] = "t.steps";
                scenario["title"] = zoomScenarioTitle;
            }
            contents = scenarios.dump(2);
        }
        fixture.install(version);
    }

    quarntest::ProgramResult runApp(const std::vector<std::string>& arguments) const {
        QByteArray key = QByteArray::fromStdString(fixture.signer.publicKey()).toBase64();
        return quarntest::runProgram(zoomAppProgram, arguments,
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

    guitest::Model fixture;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

// The mean lightness of a band of rows, across the whole width.
double lightness(const QImage& image, int top, int bottom) {
    double sum = 0;
    int count = 0;
    for (int y = top; y < bottom; y += 2) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

} // namespace

TEST_F(ZoomRunTest, TheZoomTimeShowsThePhotoEnlargedOverTheMiddleRowOnly) {
#ifndef DRAVIK_HAS_TEST_HOOKS
    GTEST_SKIP() << "the application is built without test hooks";
#endif
    fs::path shots = fixture.folder / "out" / "zoom";
    auto result = runApp({"-demo", "t.steps", "-zoomAt", "2", "-zoom", "photo", "-snapshot", shots.string(),
                          "-snapshotAt", "1,3", "-quitAfter", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    std::string title = zoomScenarioTitle;
    QImage before(QString::fromStdString((shots / ("001s " + title + ".png")).string()));
    QImage zoomed(QString::fromStdString((shots / ("003s " + title + ".png")).string()));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(zoomed.isNull());
    ASSERT_EQ(before.size(), zoomed.size());

    // The middle of the window is dimmed under the enlarged photo.
    int height = before.height();
    EXPECT_LT(lightness(zoomed, height / 2 - 40, height / 2 + 40),
              lightness(before, height / 2 - 40, height / 2 + 40) - 0.1);
}
