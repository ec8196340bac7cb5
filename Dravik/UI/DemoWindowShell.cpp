/*
 * Builds the window for one scenario from the model's session, and gives the scenario's run back
 * when the window closes. The constructor looks the scenario up in the session's catalog, uses its
 * title or falls back to the id, and lays out either the numbered steps or a line saying the
 * scenario is missing. The close handler drops the window's own hold on the run before it tells
 * the model.
 */
#include "Dravik/UI/DemoWindowShell.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/Model/AppModel.h"
#include "Dravik/UI/TextLabel.h"
#include "Dravik/UI/Theme.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

namespace {

QLabel* shellText(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* label = textLabel(text, Theme::font(style), color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

DemoWindowShell::DemoWindowShell(std::shared_ptr<AppModel> model, std::string scenarioID, QWidget* parent)
    : QWidget(parent), model_(model), scenarioID_(std::move(scenarioID)) {
    setObjectName("demo");
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(minimumSize);
    resize(defaultSize);
    std::optional<vel::Scenario> scenario;
    // Without a session `scenario` stays empty, and the window then looks the same as for an id
    // the catalog lacks.
    if (auto session = model->session().get()) scenario = session->catalog().scenario(scenarioID_);
    setWindowTitle(QString::fromStdString(scenario ? scenario->title : scenarioID_));
    run_ = model->run(scenarioID_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(10);
    column->addWidget(shellText(windowTitle(), TextStyle::largeTitle, Theme::label(), this));
    if (scenario) {
        if (!scenario->subtitle.empty())
            column->addWidget(shellText(QString::fromStdString(scenario->subtitle), TextStyle::body,
                                        Theme::secondaryLabel(), this));
        int number = 0;
        for (const auto& step : scenario->steps)
            column->addWidget(
                shellText(QStringLiteral("%1. %2").arg(++number).arg(QString::fromStdString(step.title)),
                          TextStyle::callout, Theme::label(), this));
    } else {
        column->addWidget(
            shellText("카탈로그에 이 시나리오가 없어요", TextStyle::body, Theme::secondaryLabel(), this));
    }
    column->addStretch(1);
}

void DemoWindowShell::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close keeps the window and its run, and `closed_` keeps a repeated close event
    // from reporting the same demo twice.
    if (closed_ || !event->isAccepted()) return;
    closed_ = true;
    run_.reset();
    if (auto model = model_.lock()) model->closeDemo(scenarioID_);
}

} // namespace dravik
