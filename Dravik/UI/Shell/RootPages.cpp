/*
 * Builds the widgets that can fill the detail column: two error screens, a waiting screen and
 * three pages backed by the model. Each function makes a fresh widget without a parent, gives it
 * an object name beginning with "root." and keeps no reference to it, so the caller must place or
 * delete it. No state is shared between calls; a changed text or package needs a new page.
 */
#include "Dravik/UI/Shell/RootPages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/AppModelPrepareHost.h"
#include "Dravik/UI/Pages/HomeView.h"
#include "Dravik/UI/Pages/PackageView.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Pages/StorageView.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "VelCore/Session/VelSession.h"

namespace dravik::RootPages {

namespace {

// Word wrap lets a long sentence break into lines in a narrow column instead of holding the column
// wide. `parent` owns the label.
QLabel* pageText(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* label = textLabel(text, Theme::font(style), color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QWidget* failure(const QString& loadError) {
    auto* view = new UnavailableView("앱을 시작하지 못했어요", "exclamationmark.triangle", loadError);
    view->setObjectName("root.failure");
    return view;
}

QWidget* refused(const QString& refusal) {
    // The title is passed with its length, so the conversion does not depend on a terminating
    // zero.
    auto* view =
        new UnavailableView(QString::fromUtf8(AppModel::catalogRefusedTitle.data(),
                                              static_cast<qsizetype>(AppModel::catalogRefusedTitle.size())),
                            "exclamationmark.triangle", refusal);
    view->setObjectName("root.refused");
    return view;
}

QWidget* waiting() {
    auto* page = new QWidget;
    page->setObjectName("root.waiting");
    auto* column = new QVBoxLayout(page);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the vertical middle.
    column->addStretch(1);
    auto* spinner = new Spinner(28, page);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(
        pageText("시나리오 카탈로그를 기다리는 중이에요", TextStyle::headline, Theme::label(), page));
    column->addWidget(
        pageText("카탈로그가 설치되면 업종별 패키지가 나타나요. 처음 한 번은 인터넷 연결이 필요해요.",
                 TextStyle::callout, Theme::secondaryLabel(), page));
    column->addStretch(1);
    return page;
}

QWidget* home(AppModel& model) {
    auto* page = new HomeView(model);
    page->setObjectName("root.home");
    return page;
}

QWidget* package(AppModel& model, const std::string& packageID, const PageServices& services) {
    auto* page = new PackageView(model, packageID, services);
    page->setObjectName("root.package");
    return page;
}

QWidget* storage(AppModel& model) {
    auto* page = new StorageView(std::make_shared<AppModelPrepareHost>(model));
    page->setObjectName("root.storage");
    return page;
}

} // namespace dravik::RootPages
