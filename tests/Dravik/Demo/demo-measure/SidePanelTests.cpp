/*
 * Builds the demo's side panel over a real app model and reads back what it shows: story,
 * measurements, memory, loaded models and output files. start() creates the model with some
 * services replaced by lambdas over fixture fields, and panel() then builds the widget on that
 * model and a run state, so start() has to come first. A test changes a field, the model or the
 * run state, waits with spinUntil for the widgets to follow, and finds them by object name. Clicks
 * on output rows end in FakeDesktop, which records the paths and touches no real desktop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "Dravik/UI/Demo/MeasureList.h"
#include "Dravik/UI/Demo/SidePanel.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "MeasureTestSupport.h"
#include "QuarnSupport/QuarnError.h"

namespace fs = std::filesystem;

namespace {

// What the panel asked of the desktop.
struct FakeDesktop {
    // Both lists keep local paths in call order, so a test can check what was asked for and in
    // which sequence.
    std::vector<std::string> opened;
    std::vector<std::string> shown;

    // The callbacks hold `this`, so the desktop must stay where it is for as long as the workspace
    // made here is in use.
    dravik::Workspace workspace() {
        dravik::Workspace::Backend backend;
        backend.openURL = [this](const QUrl& url) {
            opened.push_back(url.toLocalFile().toStdString());
            return true;
        };
        // `done` is called before this returns, so a test can read `shown` straight after the
        // click.
        backend.showItems = [this](const QStringList& uris, std::function<void(bool)> done) {
            for (const auto& uri : uris)
                shown.push_back(QUrl(uri).toLocalFile().toStdString());
            done(true);
        };
        // Every URL counts as openable, so a row that is shown in its folder instead of opened was
        // not sent there for lack of a program.
        backend.canOpenURL = [](const QUrl&) { return true; };
        return dravik::Workspace(backend);
    }
};

struct SidePanelTest : ::testing::Test {
    guitest::Model fixture;
    // Bytes. The service reads this field at every call, so a test may change it after start() and
    // have the model look again with monitorPass().
    int64_t swap = 0;
    std::vector<quarn::OllamaLoaded> loaded;
    dravik::UserDefaults defaults{{}, quarn::KeyValueStore::inMemory()};
    // Declared before `workspace`, whose callbacks point into it, so it is built first and
    // destroyed last.
    FakeDesktop desktop;
    dravik::Workspace workspace = desktop.workspace();

    // The catalog has to be installed before the model is created. With it the model gets a
    // session and this waits for it; without it the tests run with no session.
    std::shared_ptr<dravik::AppModel> start(bool withCatalog) {
        if (withCatalog) fixture.install(fixture.fixtureCatalog());
        auto services = fixture.services();
        services.swapUsed = [this] { return swap; };
        services.serverRunning = [](vel::VelSession&) { return true; };
        // The inner lambda carries its own copy of `loaded`, so a reader at work does not touch
        // the fixture and keeps the list as it was when the reader was made.
        services.loadedReader = [this](vel::VelSession&) {
            return [models = loaded](const quarn::CancelToken&) { return models; };
        };
        fixture.model = dravik::AppModel::create(services, quarn::MainQueue::shared());
        if (withCatalog) {
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(apptest::spinUntil([&] { return fixture.model->session().get() != nullptr; }));
        }
        return fixture.model;
    }

    // The panel gets the workspace by pointer and so must not outlive the fixture.
    std::unique_ptr<dravik::SidePanel> panel(std::shared_ptr<vel::RunState> state) {
        auto made = std::make_unique<dravik::SidePanel>(fixture.model, std::move(state), QColor("#2473d9"),
                                                        defaults, &workspace);
        // A definite size gives the layout a real width, on which the wrapping checks depend.
        made->resize(dravik::SidePanel::width, 900);
        made->show();
        return made;
    }

    // The visible widgets of the panel's column from top to bottom. Spacers have no widget and
    // hidden blocks are left out, so the indexes count what a viewer would see.
    static std::vector<QWidget*> columnOf(dravik::SidePanel& panel) {
        std::vector<QWidget*> pieces;
        auto* column = panel.widget()->layout();
        for (int index = 0; index < column->count(); ++index) {
            if (auto* widget = column->itemAt(index)->widget(); widget && widget->isVisibleTo(&panel))
                pieces.push_back(widget);
        }
        return pieces;
    }

    // A missing label and a hidden one both give "(hidden)", so that answer does not tell them
    // apart.
    static QString labelText(QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(name);
        return label && label->isVisibleTo(root) ? label->text() : QString("(hidden)");
    }
};

} // namespace

TEST_F(SidePanelTest, WithoutAStoryTheMeasurementHeadingComesFirst) {
    start(true);
    auto shown = panel(measuretest::threeSteps());
    auto pieces = columnOf(*shown);
    // Stops here if the column is too short, since the lines below index into it.
    ASSERT_GE(pieces.size(), 3u);
    auto* heading = dynamic_cast<dravik::SymbolLabel*>(pieces[0]);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "측정 (이 컴퓨터에서 방금)");
    EXPECT_EQ(pieces[1], shown->measureList());
    EXPECT_EQ(pieces[2]->objectName(), "side.divider");
    // Without a story its block is not created at all, while the outputs block exists and stays
    // hidden.
    EXPECT_EQ(shown->findChild<QWidget*>("side.story"), nullptr);
    // No outputs: no block and no divider for it.
    EXPECT_FALSE(shown->findChild<QWidget*>("side.outputs")->isVisibleTo(shown.get()));
}

TEST_F(SidePanelTest, AStoryLeadsWithItsQuoteAndSource) {
    start(true);
    // A copy, so it outlives the temporary run state and can be given a story before the run state
    // under test is built from it.
    vel::Scenario scenario = measuretest::threeSteps()->scenario;
    scenario.story = vel::Story{"전화가 몰리면 예약을 놓칩니다.", "치과 실장"};
    auto shown = panel(std::make_shared<vel::RunState>(scenario));
    auto pieces = columnOf(*shown);
    EXPECT_EQ(pieces[0]->objectName(), "side.story");
    EXPECT_EQ(pieces[1]->objectName(), "side.divider");
    EXPECT_EQ(labelText(shown.get(), "side.quote"), "전화가 몰리면 예약을 놓칩니다.");
    EXPECT_EQ(labelText(shown.get(), "side.source"), "— 치과 실장");
    EXPECT_TRUE(shown->findChild<QLabel*>("side.quote")->font().italic());
}

TEST_F(SidePanelTest, MemoryFollowsTheModelAndSwapWarnsWrapped) {
    // One byte below 2 GiB. It already rounds to "2.0 GB" but must not warn, which shows that the
    // warning goes by the bytes and not by the displayed text.
    swap = 2'147'483'647;
    auto model = start(true);
    auto shown = panel(measuretest::threeSteps());
    // The fixture's machine: 32 GiB, 1 GiB in use.
    EXPECT_TRUE(apptest::spinUntil([&] { return labelText(shown.get(), "side.swap") == "스왑 2.0 GB"; }));
    EXPECT_EQ(labelText(shown.get(), "side.used"), "사용 중 1 GB / 32 GB");
    // 1 of 32 GiB is 0.03125, or 31.25 thousandths, which the bar holds as 31.
    EXPECT_EQ(shown->findChild<QProgressBar*>("side.usedBar")->value(), 31);
    EXPECT_EQ(labelText(shown.get(), "side.swapWarning"), "(hidden)");

    // Exactly 2 GiB: the same rounded figure as before, now with the warning.
    swap = 2'147'483'648;
    model->monitorPass();
    ASSERT_TRUE(apptest::spinUntil([&] { return labelText(shown.get(), "side.swap") == "⚠ 스왑 2.0 GB"; }));
    auto* warning = shown->findChild<QLabel*>("side.swapWarning");
    ASSERT_TRUE(warning->isVisibleTo(shown.get()));
    // Lets the layout give the label that has just appeared its final size before it is measured.
    QCoreApplication::processEvents();
    // Wrapped to the column and as tall as its lines: never cut.
    EXPECT_LE(warning->width(), dravik::SidePanel::width - 32);
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    // At least two lines high, which proves that the text really wrapped.
    EXPECT_GE(warning->height(), 2 * warning->fontMetrics().height());

    swap = 0;
    model->monitorPass();
    ASSERT_TRUE(apptest::spinUntil([&] { return labelText(shown.get(), "side.swap") == "스왑 0.0 GB"; }));
}

TEST_F(SidePanelTest, WithoutASessionThereIsNoUsedLine) {
    start(false);
    auto shown = panel(measuretest::threeSteps());
    EXPECT_EQ(labelText(shown.get(), "side.used"), "(hidden)");
    EXPECT_FALSE(shown->findChild<QProgressBar*>("side.usedBar")->isVisibleTo(shown.get()));
    // Swap is still shown, so this line does not depend on a session as the used memory does.
    EXPECT_EQ(labelText(shown.get(), "side.swap"), "스왑 0.0 GB");
}

TEST_F(SidePanelTest, OutputRowsOpenOnlyPlainFilesOfTheRun) {
    start(true);
    auto state = measuretest::threeSteps();
    auto shown = panel(state);
    quarntest::TempDir elsewhere;
    std::ofstream(elsewhere / "secret.md") << "x";

    // Nothing outside the run folder is ever listed: before the folder exists, nor after.
    EXPECT_THROW(state->addOutput(elsewhere / "secret.md"), quarn::QuarnError);
    // The refused file leaves nothing behind: with no output there is no button to reveal the
    // folder.
    EXPECT_EQ(shown->findChild<QPushButton*>("side.revealFolder"), nullptr);

    const fs::path report = state->save("# 보고", "report.md");
    const fs::path notes = state->save("메모", "a&b.md");
    // Read after the saves, because the folder is an optional that is empty until the run has one.
    const fs::path folder = *state->folder().get();
    // A launcher, which a desktop would run rather than display. It may be listed, but a click
    // must not open it.
    std::ofstream(folder / "x.desktop") << "[Desktop Entry]\nExec=sh\n";
    state->addOutput(folder / "x.desktop");
    // The link lies inside the run folder and its target outside, so the place of the link alone
    // does not make it an output.
    fs::create_symlink(elsewhere / "secret.md", folder / "link.md");
    EXPECT_THROW(state->addOutput(folder / "link.md"), quarn::QuarnError);
    ASSERT_TRUE(
        apptest::spinUntil([&] { return shown->findChildren<QPushButton*>("side.output").size() == 3; }));
    EXPECT_TRUE(shown->findChild<QWidget*>("side.outputs")->isVisibleTo(shown.get()));
    QStringList names;
    // A button takes a single "&" as the mark of a shortcut letter, so the row shows "a&&b.md" and
    // the doubling is undone before comparing.
    for (auto* row : shown->findChildren<QPushButton*>("side.output"))
        names << row->text().replace("&&", "&");
    EXPECT_EQ(names, (QStringList{"report.md", "a&b.md", "x.desktop"}));

    for (auto* row : shown->findChildren<QPushButton*>("side.output"))
        QTest::mouseClick(row, Qt::LeftButton);
    // The two documents are opened in row order, while the launcher is shown in its folder.
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{report.string(), notes.string()}));
    EXPECT_EQ(desktop.shown, (std::vector<std::string>{(folder / "x.desktop").string()}));

    auto* reveal = shown->findChild<QPushButton*>("side.revealFolder");
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "파일 관리자에서 보기");
    // Forgets the launcher's entry, so that what follows comes from the reveal button alone.
    desktop.shown.clear();
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(desktop.shown, std::vector<std::string>{folder.string()});
}

TEST_F(SidePanelTest, TheMeasurementListSitsInThePanelAndFollowsTheLog) {
    start(true);
    auto state = measuretest::threeSteps();
    auto shown = panel(state);
    measuretest::recordCall(*state, vel::CallOrigin::stepAt(1), measuretest::engine("a"), "읽기",
                            measuretest::measureUsage(1.2));
    ASSERT_TRUE(apptest::spinUntil([&] { return shown->measureList()->items().size() == 3; }));
    // Steps count from zero in the origin and from one on screen, so stepAt(1) reads "2.".
    EXPECT_EQ(shown->measureList()->items()[0].text, "2. 읽기");
}

TEST_F(SidePanelTest, LoadedModelsGoByTheirCatalogTitles) {
    // Model sizes are shown in decimal units, 6'400'000'000 bytes as "6.4 GB", unlike swap, where
    // 2.0 GB stands for 2 GiB. The second name is not in the catalog and so appears as it is.
    loaded = {{"qwen3.5:9b", 6'400'000'000}, {"stranger:1b", 12'000'000'000}};
    auto model = start(true);
    auto shown = panel(measuretest::threeSteps());
    model->monitorPass();
    ASSERT_TRUE(
        apptest::spinUntil([&] { return shown->findChildren<QLabel*>("side.loadedModel").size() == 2; }));
    auto info = model->session().get()->catalog().models.model("qwen3.5:9b");
    ASSERT_TRUE(info.has_value());
    auto lines = shown->findChildren<QLabel*>("side.loadedModel");
    EXPECT_EQ(lines[0]->text().toStdString(), info->title + ": 6.4 GB");
    EXPECT_EQ(lines[1]->text(), "stranger:1b: 12 GB");
}
