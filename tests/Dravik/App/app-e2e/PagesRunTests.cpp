#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "common/RunProgram.h"

namespace {

namespace fs = std::filesystem;

// The application run as a program on the fixture catalog, its pictures kept under the tests' folder
// ("out/…") for a reviewer to open.
class PagesRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server =
            std::make_unique<fakeollama::FakeOllama>(nlohmann::json::object(), quarn::OllamaClient::port);
        fixture.install(fixture.fixtureCatalog());
    }

    quarntest::ProgramResult run(const std::vector<std::string>& arguments) const {
        // The raw key bytes cannot travel in an environment variable, so they go as base64 text.
        QByteArray key = QByteArray::fromStdString(fixture.signer.publicKey()).toBase64();
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "Dravik" / "Dravik", arguments,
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

    // Removes what an earlier run left but does not create the folder, so old pictures cannot make
    // a test pass.
    static fs::path freshFolder(const std::string& name) {
        fs::path folder = fs::current_path() / "out" / name;
        fs::remove_all(folder);
        return folder;
    }

    // With the error code a missing folder gives an empty list instead of an exception. Sorting is
    // needed because directory order is unspecified.
    static std::vector<std::string> pictures(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    guitest::Model fixture;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

} // namespace

TEST_F(PagesRunTest, TheHomePageIsPictured) {
    fs::path shots = freshFolder("start");
    auto result = run({"-open", "home", "-snapshot", shots.string(), "-snapshotAt", "3", "-quitAfter", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(pictures(shots), std::vector<std::string>{"003s Dravik.png"});
    QImage main(QString::fromStdString((shots / "003s Dravik.png").string()));
    // An unreadable picture loads as a null image of width 0 and fails here too.
    EXPECT_GE(main.width(), 1080);
}

TEST_F(PagesRunTest, TheDetailsOptionPicturesTheScenarioSheet) {
    fs::path shots = freshFolder("pkg");
    auto result = run({"-open", "clinic", "-details", "clinic-call", "-snapshot", shots.string(),
                       "-snapshotAt", "3", "-quitAfter", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The Latin name sorts before the Korean one, whose UTF-8 bytes are larger.
    EXPECT_EQ(pictures(shots), (std::vector<std::string>{"003s Dravik.png", "003s 예약 전화 받기.png"}));
    QImage sheet(QString::fromStdString((shots / "003s 예약 전화 받기.png").string()));
    // The exact width holds because run fixes the scale factor at 1.
    EXPECT_EQ(sheet.width(), 760);
}
