/*
 * Tests the preparation dialog and its resource rows against a host and session held in memory. A
 * typical test sets resource statuses on the fake session, builds the sheet over the host and
 * reads the widgets back by object name. Clicks on the sheet reach the host, which flips the
 * session's busy value, and the sheet has to follow that value. Results of background work and
 * posted callbacks arrive through the event loop, so tests call settle or spinUntil before
 * checking what depends on them.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Prepare/ResourceRow.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "PrepareTestSupport.h"
#include "QuarnSupport/Format.h"

using preptest::FakeHost;
using preptest::scenario;
using vel::Requirement;
using vel::ResourceID;
using vel::ResourceStatus;

namespace {

// Gives each test its own host whose session knows two scenarios, call and rag, which share ollama
// and the ja translation. No status is set here, so everything counts as not ready until a test
// says otherwise.
class PrepareSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        preptest::application();
        auto& session = host.fake();
        session.requirementsOf["call"] = {Requirement{ResourceID::ollama(), false},
                                          Requirement{ResourceID::model("qwen3:8b"), false},
                                          Requirement{ResourceID::translation("ja"), true}};
        session.requirementsOf["rag"] = {Requirement{ResourceID::ollama(), false},
                                         Requirement{ResourceID::index("docs"), false},
                                         Requirement{ResourceID::translation("ja"), false},
                                         Requirement{ResourceID::translation("en"), false},
                                         Requirement{ResourceID::translation("vi"), false}};
        // These two resources alone have a size. The fake answers 0 bytes for the others, so
        // translations and the index add to the estimated time but not to the download size.
        session.bytesOf[ResourceID::ollama()] = 174'459'907;
        session.bytesOf[ResourceID::model("qwen3:8b")] = 5'200'000'000;
    }

    // Null when the sheet has no such button, and callers use the result without a check, so the
    // name must match the sheet's object name exactly.
    QPushButton* button(const QWidget& sheet, const char* name) {
        return sheet.findChild<QPushButton*>(name);
    }
    // Goes through widgetsOf because findChild cannot tell a SymbolLabel from another widget. A
    // missing label gives "", which fails a text comparison instead of crashing the test.
    std::string labelText(const QWidget& sheet, const char* name) {
        auto labels = preptest::widgetsOf<dravik::SymbolLabel>(&sheet, name);
        return labels.empty() ? "" : labels.front()->text().toStdString();
    }
    // Asks whether the widget would be visible if the sheet were, so it also works for sheets that
    // a test never shows. A missing widget counts as not shown.
    bool shown(const QWidget& sheet, const char* name) {
        auto* widget = sheet.findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(&sheet);
    }

    // The application and its main queue come before anything observable.
    bool applicationMade_ = (preptest::application(), true);
    // Must stay below applicationMade_: members are initialised in the order they are declared,
    // and all of them before SetUp runs.
    FakeHost host;
};

} // namespace

TEST_F(PrepareSheetTest, TitleOnlyWithoutSession) {
    // Resetting the pointer directly notifies no observer, which is enough here because the sheet
    // is built afterwards and finds no session from the start.
    host.current.reset();
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue);
    EXPECT_EQ(preptest::textOf(&sheet, "prepare.title"), "예약 전화 준비");
    EXPECT_FALSE(shown(sheet, "prepare.summary"));
    EXPECT_FALSE(shown(sheet, "prepare.close"));
    EXPECT_FALSE(shown(sheet, "prepare.action"));
    EXPECT_TRUE(sheet.rows().empty());
}

// Walks one sheet through its states: the list before starting, running, stopped, started again
// and dismissed. Each click changes the busy value in the fake host, and the button texts are read
// again after it.
TEST_F(PrepareSheetTest, BeforeStartListsWhatIsNotReadyAndStartsInTheModel) {
    host.fake().set(ResourceID::ollama(), ResourceStatus::ready());
    host.fake().freeBytes = 100'000'000'000;
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 640);
    preptest::settle();
    // The ready ollama is left out. The order is the sheet's own: the requirements name the model
    // before the translation, yet the translation is listed first.
    EXPECT_EQ(sheet.rowIDs(),
              (std::vector<ResourceID>{ResourceID::translation("ja"), ResourceID::model("qwen3:8b")}));
    EXPECT_EQ(labelText(sheet, "prepare.download"), "받을 크기 5.2 GB");
    // 5,200,000,000 bytes at the fake's 10,000,000 bytes a second make 520 seconds, and the two
    // resources still to prepare add 3 seconds each.
    EXPECT_EQ(labelText(sheet, "prepare.duration"), "예상 " + quarn::Format::duration(520 + 6));
    EXPECT_EQ(labelText(sheet, "prepare.free"), "디스크 여유 100 GB");
    auto* list = sheet.findChild<QScrollArea*>("prepare.list");
    EXPECT_GE(list->height(), 220);
    EXPECT_LE(list->height(), 420);
    EXPECT_EQ(button(sheet, "prepare.action")->text(), "시작");
    EXPECT_FALSE(button(sheet, "prepare.close")->isDefault());

    // The one action button starts, stops or retries depending on the state, so the same object
    // name is clicked throughout the test.
    button(sheet, "prepare.action")->click();
    EXPECT_TRUE(sheet.started());
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0], (std::vector<std::string>{"call"}));
    preptest::settle();
    // Every requirement now, live, and the busy row.
    EXPECT_EQ(sheet.rowIDs(), (std::vector<ResourceID>{ResourceID::ollama(), ResourceID::translation("ja"),
                                                       ResourceID::model("qwen3:8b")}));
    EXPECT_FALSE(shown(sheet, "prepare.summary"));
    EXPECT_TRUE(shown(sheet, "prepare.busy"));
    EXPECT_EQ(button(sheet, "prepare.close")->text(), "뒤에서 계속");
    EXPECT_EQ(button(sheet, "prepare.action")->text(), "멈추기");

    // While the session is busy this click cancels. The fake host then sets busy to false, which
    // is what turns the button into a retry.
    button(sheet, "prepare.action")->click();
    EXPECT_EQ(host.cancels, 1);
    preptest::settle();
    EXPECT_EQ(button(sheet, "prepare.action")->text(), "다시 시도");
    // Dismissing leaves a running preparation alone.
    button(sheet, "prepare.action")->click();
    button(sheet, "prepare.close")->click();
    // The retry made the session busy again, and closing must not touch it: the cancel count stays
    // at the 1 from the earlier stop.
    EXPECT_TRUE(host.fake().busyValue.get());
    EXPECT_EQ(host.cancels, 1);
}

// Checks both sides of the disk limit. For a download of 1,000,000,000 bytes, 1,100,000,000 free
// bytes are enough and one byte less is not.
TEST_F(PrepareSheetTest, DiskFigureAndWarning) {
    vel::PreparePreview preview;
    preview.items.push_back({ResourceID::model("qwen3:8b"), "모델", 1'000'000'000});
    preview.totalBytes = 1'000'000'000;
    struct Case {
        int64_t free;
        bool shortOfDisk;
        const char* freeText;
    };
    // The first two cases round to the same 1.1 GB, so the text alone cannot tell them apart. Free
    // space of 0 raises no warning and leaves the action enabled, although it is less than the
    // download.
    for (auto c : {Case{1'100'000'000, false, "디스크 여유 1.1 GB"},
                   Case{1'099'999'999, true, "디스크 여유 1.1 GB"}, Case{0, false, "디스크 여유 0.0 MB"}}) {
        preview.freeBytes = c.free;
        // A fixed preview replaces the one worked out from statuses, so the fixture's sizes play
        // no part. It has to be in place before the sheet is built.
        host.fake().fixedPreview = preview;
        dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue);
        SCOPED_TRACE(c.free);
        EXPECT_EQ(labelText(sheet, "prepare.free"), c.freeText);
        // The label carries the shortage as a dynamic property beside its text, and that property
        // is what separates the two 1.1 GB cases.
        EXPECT_EQ(preptest::widgetsOf<dravik::SymbolLabel>(&sheet, "prepare.free")
                      .at(0)
                      ->property("short")
                      .toBool(),
                  c.shortOfDisk);
        EXPECT_EQ(shown(sheet, "prepare.diskWarning"), c.shortOfDisk);
        EXPECT_EQ(button(sheet, "prepare.action")->isEnabled(), !c.shortOfDisk);
    }
}

// With all three requirements of the call scenario ready there is nothing to start, so the action
// disappears and close becomes the default button that Return triggers.
TEST_F(PrepareSheetTest, NothingToPrepareClosesOnReturn) {
    for (const auto& id :
         {ResourceID::ollama(), ResourceID::model("qwen3:8b"), ResourceID::translation("ja")})
        host.fake().set(id, ResourceStatus::ready());
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue);
    sheet.show();
    preptest::settle();
    EXPECT_TRUE(sheet.rowIDs().empty());
    EXPECT_TRUE(shown(sheet, "prepare.allReady"));
    EXPECT_EQ(labelText(sheet, "prepare.download"), "받을 크기 0.0 MB");
    EXPECT_EQ(labelText(sheet, "prepare.duration"), "예상 " + quarn::Format::duration(0));
    EXPECT_FALSE(shown(sheet, "prepare.action"));
    EXPECT_TRUE(button(sheet, "prepare.close")->isDefault());
    // Sent straight to the sheet, so the test does not depend on the window having keyboard focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &press);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// Follows one row from working without progress, through a fraction, to ready. The same row
// pointer is used throughout, so status changes must update the row in place and not rebuild the
// list.
TEST_F(PrepareSheetTest, WorkingRowShowsSpinnerBarAndPercentage) {
    auto id = ResourceID::index("docs");
    host.fake().set(id, ResourceStatus::working(0, "문서 임베딩"));
    dravik::PrepareSheet sheet(host, {scenario("rag", "문서 찾기")}, Qt::blue);
    // The isVisible checks below are true only when the window itself is shown, unlike
    // isVisibleTo.
    sheet.show();
    // Started: every requirement stays listed as it turns ready.
    sheet.start();
    preptest::settle();
    dravik::ResourceRow* row = nullptr;
    for (auto* candidate : sheet.rows())
        if (candidate->id() == id) row = candidate;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->findChild<QWidget*>("resource.spinner")->isVisible());
    EXPECT_FALSE(row->findChild<QLabel*>("resource.icon")->isVisible());
    EXPECT_EQ(row->findChild<QProgressBar*>("resource.progress")->value(), 0);
    EXPECT_EQ(preptest::textOf(row, "resource.status"), "문서 임베딩");
    // The text cuts the percentage down and does not round it, 0.426 giving 42%, while the bar
    // counts in thousandths and shows 426. At fraction 0 the text above has no percentage at all.
    host.fake().set(id, ResourceStatus::working(0.426, "문서 임베딩"));
    ASSERT_TRUE(
        preptest::spinUntil([&] { return preptest::textOf(row, "resource.status") == "문서 임베딩 42%"; }));
    EXPECT_EQ(row->findChild<QProgressBar*>("resource.progress")->value(), 426);
    host.fake().set(id, ResourceStatus::ready());
    ASSERT_TRUE(
        preptest::spinUntil([&] { return !row->findChild<QLabel*>("resource.status")->isVisible(); }));
    EXPECT_EQ(row->findChild<QLabel*>("resource.icon")->property("symbol").toString().toStdString(),
              "checkmark.circle.fill");
}

// The button depends on three things together: the resource, its status and whether the workspace
// can open the link. Each case that hides it changes one of them.
TEST_F(PrepareSheetTest, SettingsButtonWhereTheDesktopCanOpenIt) {
    std::vector<QUrl> opened;
    // Records links instead of opening them. The last function answers true for every link, so in
    // the loop only the resource and the status decide.
    dravik::Workspace canOpen({[&](const QUrl& url) {
                                   opened.push_back(url);
                                   return true;
                               },
                               {},
                               [](const QUrl&) { return true; }});
    auto& session = host.fake();
    auto waits = ResourceStatus::needsUser("목소리를 설정에서 받아 주세요");
    struct Case {
        ResourceID id;
        ResourceStatus status;
        bool button;
    };
    // The voice that waits for the user gets a button. Speech with the same status does not, nor
    // does the voice when it needs the app.
    for (const auto& c :
         {Case{ResourceID::voice("ko-KR"), waits, true}, Case{ResourceID::speech(), waits, false},
          Case{ResourceID::voice("ko-KR"), ResourceStatus::needsApp("x"), false}}) {
        session.set(c.id, c.status);
        dravik::ResourceRow row(c.id, session, &canOpen);
        EXPECT_EQ(row.settingsButton()->isVisibleTo(&row), c.button) << c.id.description();
        if (c.button) {
            row.settingsButton()->click();
            // Holds because just one case in the loop clicks, so the list never grows past one
            // entry.
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].toString().toStdString(),
                      "x-apple.systempreferences:com.apple.Accessibility-Settings.extension?SpokenContent");
        }
    }
    // This desktop's own opener has nothing for another system's settings: the link stays data.
    dravik::Workspace system;
    session.set(ResourceID::voice("ko-KR"), waits);
    dravik::ResourceRow row(ResourceID::voice("ko-KR"), session, &system);
    EXPECT_FALSE(row.settingsButton()->isVisibleTo(&row));
}

// Both scenarios need ja, yet it is named and fetched once. The vi translation has no needsApp
// status and therefore is not offered.
TEST_F(PrepareSheetTest, LanguagesFetchedOneAtATimeInCodeOrder) {
    auto& session = host.fake();
    session.set(ResourceID::translation("ja"),
                ResourceStatus::needsApp("일본어 번역 언어 받기(앱 화면에서)"));
    session.set(ResourceID::translation("en"), ResourceStatus::needsApp("영어 번역 언어 받기(앱 화면에서)"));
    auto languages = std::make_shared<preptest::FakeLanguages>();
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화"), scenario("rag", "문서 찾기")}, Qt::blue,
                               {.languages = languages});
    preptest::settle();
    EXPECT_TRUE(shown(sheet, "prepare.languages"));
    EXPECT_EQ(labelText(sheet, "prepare.languagesText"), "번역 언어 받기: 영어, 일본어");

    button(sheet, "prepare.fetchLanguages")->click();
    // The first code leaves the queue as its fetch begins, so ja waits alone until en has ended.
    EXPECT_EQ(languages->asked, (std::vector<std::string>{"en"}));
    EXPECT_EQ(sheet.languageQueue(), (std::deque<std::string>{"ja"}));
    // Taken as a baseline, so the checks below count only the refreshes that the fetches cause.
    int refreshes = host.refreshes;
    languages->finish(0);
    ASSERT_TRUE(preptest::spinUntil([&] { return languages->asked.size() == 2; }));
    EXPECT_EQ(host.refreshes, refreshes + 1);
    EXPECT_EQ(languages->asked[1], "ja");
    // The session's refresh shows the fetched language ready.
    session.set(ResourceID::translation("en"), ResourceStatus::ready());
    // Written by the test because the fake host's refresh counts the call and runs its callback
    // but changes no status.
    session.set(ResourceID::translation("ja"), ResourceStatus::ready());
    languages->finish(1);
    ASSERT_TRUE(preptest::spinUntil([&] { return !sheet.fetching().has_value(); }));
    EXPECT_EQ(host.refreshes, refreshes + 2);
    EXPECT_FALSE(shown(sheet, "prepare.languages"));
}

// Closing the sheet clears the codes still waiting, while the fetch already running is left to end
// by itself.
TEST_F(PrepareSheetTest, DismissingDropsTheQueuedLanguages) {
    auto& session = host.fake();
    session.set(ResourceID::translation("ja"), ResourceStatus::needsApp("일본어"));
    session.set(ResourceID::translation("en"), ResourceStatus::needsApp("영어"));
    auto languages = std::make_shared<preptest::FakeLanguages>();
    dravik::PrepareSheet sheet(host, {scenario("rag", "문서 찾기")}, Qt::blue, {.languages = languages});
    sheet.fetchLanguages();
    sheet.reject();
    // Ends the fetch that is still running. Its task blocks on this promise, so settle could not
    // reach a quiet state without it.
    languages->finish(0);
    preptest::settle();
    EXPECT_EQ(languages->asked.size(), 1u);
    EXPECT_TRUE(sheet.languageQueue().empty());
}

TEST_F(PrepareSheetTest, ActivationRefreshesOnlyWhenIdle) {
    // Declared before the sheet, which holds a pointer to it, so that it is destroyed after the
    // sheet.
    dravik::AppActivation activation(preptest::application());
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue, {.activation = &activation});
    sheet.show();
    host.fake().busyValue.set(true);
    // Emitted by hand as a full change from inactive to active, because the test cannot rely on
    // the desktop to switch focus.
    emit preptest::application().applicationStateChanged(Qt::ApplicationInactive);
    emit preptest::application().applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(host.refreshes, 0);
    host.fake().busyValue.set(false);
    emit preptest::application().applicationStateChanged(Qt::ApplicationInactive);
    emit preptest::application().applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(host.refreshes, 1);
}

// Rows belong to one session: replacing it rebuilds the list at once, and having no session
// empties it.
TEST_F(PrepareSheetTest, ANewSessionGetsNewRows) {
    dravik::PrepareSheet sheet(host, {scenario("call", "예약 전화")}, Qt::blue);
    EXPECT_EQ(sheet.rows().size(), 3u);
    auto next = std::make_unique<preptest::FakeSession>();
    next->requirementsOf["call"] = {Requirement{ResourceID::ollama(), false}};
    // The fake host calls its observers inside this call, so the rows can be checked without
    // running the event loop.
    host.setSession(std::move(next));
    EXPECT_EQ(sheet.rowIDs(), (std::vector<ResourceID>{ResourceID::ollama()}));
    // From here on host.fake() must not be called, as it would dereference null.
    host.setSession(nullptr);
    EXPECT_TRUE(sheet.rows().empty());
}
