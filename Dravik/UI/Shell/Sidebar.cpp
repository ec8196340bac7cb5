/*
 * Keeps a list of page rows in step with the model and turns the user's choice of a row into the
 * model's selection. A session change rebuilds the whole list, while changes of runs or
 * preparation statuses only rewrite the count labels. Rows are tied to items by a text key stored
 * in the list item, which both lookup directions use. applying_ separates the list's own changes
 * from the user's, so that a highlight set from the model is not stored back.
 */
#include "Dravik/UI/Shell/Sidebar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

namespace {

// Holds the row's key from itemKey(). A header row leaves this role unset and reads back as an
// empty string, which matches no item.
constexpr int itemRole = Qt::UserRole + 1;

// The text form of an item, used as row data and in widget names. It must change together with
// itemOfKey(), which reads it back.
QString itemKey(const SidebarItem& item) {
    switch (item.kind) {
    case SidebarItem::Kind::home:
        return "home";
    case SidebarItem::Kind::storage:
        return "storage";
    case SidebarItem::Kind::package:
        break;
    }
    return QString::fromStdString("package." + item.packageID);
}

std::optional<SidebarItem> itemOfKey(const QString& key) {
    if (key == "home") return SidebarItem::home();
    if (key == "storage") return SidebarItem::storage();
    // The prefix "package." is 8 characters long, so "package.cafe" gives the id "cafe"; an id
    // that contains dots comes through whole.
    if (key.startsWith("package.")) return SidebarItem::package(key.mid(8).toStdString());
    return std::nullopt;
}

QWidget* plainRow(const QString& title, const char* symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(new SymbolLabel(title, std::string(symbol), Theme::font(TextStyle::body),
                                      Theme::label(), Theme::accent()));
    return row;
}

// "ready/total" of the scenarios that can run here.
QWidget* packageRow(const vel::VelPackage& package, int ready, int total) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(new SymbolLabel(QString::fromStdString(package.title), package.icon,
                                      Theme::font(TextStyle::body), Theme::label(),
                                      tintColor(package.color)));
    layout->addStretch(1);
    auto* count = new QLabel(QStringLiteral("%1/%2").arg(ready).arg(total));
    count->setObjectName("sidebar.count");
    // The package card shows the same count: the screen check compares the two.
    count->setProperty("countKey", QString::fromStdString("package." + package.id));
    count->setFont(Theme::font(TextStyle::caption));
    QPalette palette = count->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
    count->setPalette(palette);
    layout->addWidget(count);
    return row;
}

} // namespace

Sidebar::Sidebar(AppModel& model, QWidget* parent) : QListWidget(parent), model_(model) {
    setObjectName("sidebar");
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    // A soft highlight: the rows draw their own text and symbols, which must stay readable on it.
    QColor ground = Theme::accent();
    ground.setAlphaF(0.16);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: none; }"
                                 "QListWidget::item { border-radius: 6px; margin: 1px 6px; }"
                                 "QListWidget::item:selected { background: %1; }")
                      .arg(ground.name(QColor::HexArgb)));
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Changes made by rebuild() and highlight() stop here, as does the loss of a current row,
        // so a cleared highlight does not clear the model's selection.
        if (applying_ || !current) return;
        if (auto item = itemOfKey(current->data(itemRole).toString())) model_.selection().setIfChanged(*item);
    });
    follow<std::shared_ptr<vel::VelSession>>(
        this, model_.session(),
        [this](const std::shared_ptr<vel::VelSession>& session) { rebuild(session); });
    // Readiness changes as resources are prepared (the preparer's statuses, watched per session in
    // rebuild), as runs come and go, and with the session's refreshes.
    keepWhileAlive(this, model_.runs().subscribe([this](const AppModel::Runs&) { redrawCounts(); }));
    keepWhileAlive(this, model_.selection().subscribe(
                             [this](const std::optional<SidebarItem>& selection) { highlight(selection); }));
}

void Sidebar::rebuild(const std::shared_ptr<vel::VelSession>& session) {
    // The old watch belongs to the previous session's preparer, so it ends before the rows are
    // replaced. Without a new session it stays cancelled.
    statusesWatch_.cancel();
    applying_ = true;
    clear();
    addRow(SidebarItem::home(), plainRow("홈", "house"));
    if (session) {
        addHeader("업종별 패키지");
        for (const auto& package : session->catalog().packages)
            addRow(SidebarItem::package(package.id), packageRow(package, model_.readyCount(package), model_.preparableCount(package)));
    }
    addRow(SidebarItem::storage(), plainRow("준비 현황", "externaldrive.badge.checkmark"));
    applying_ = false;
    // The new rows carry no highlight yet, so the stored selection is applied again. highlight()
    // resets applying_ when it ends, so it must come after the guarded part above, not inside it.
    highlight(model_.selection().get());
    if (session)
        statusesWatch_ = session->preparer().statuses().subscribe([this](const auto&) { redrawCounts(); });
}

// Rewrites the labels in place, so the rows, the highlight and the scroll position stay. A package
// that has no row in the list is passed over.
void Sidebar::redrawCounts() {
    const auto session = model_.session().get();
    if (!session) return;
    for (const auto& package : session->catalog().packages) {
        QWidget* row = rowWidget(SidebarItem::package(package.id));
        auto* count = row ? row->findChild<QLabel*>("sidebar.count") : nullptr;
        if (count)
            count->setText(
                QStringLiteral("%1/%2").arg(model_.readyCount(package)).arg(model_.preparableCount(package)));
    }
}

void Sidebar::addRow(const SidebarItem& item, QWidget* widget) {
    auto* row = new QListWidgetItem(this);
    row->setData(itemRole, itemKey(item));
    widget->setObjectName("sidebar.row." + itemKey(item));
    // A list item does not take its size from its widget, so the hint is copied. setItemWidget()
    // then hands the widget to the list, which deletes it with the row.
    row->setSizeHint(widget->sizeHint());
    setItemWidget(row, widget);
}

void Sidebar::addHeader(const QString& text) {
    auto* header = new QListWidgetItem(this);
    // With no flags the header cannot be selected, so it cannot become the highlighted row.
    header->setFlags(Qt::NoItemFlags);
    auto* label = new QLabel(text);
    label->setObjectName("sidebar.header");
    label->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    label->setContentsMargins(10, 10, 8, 2);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
    label->setPalette(palette);
    header->setSizeHint(label->sizeHint());
    setItemWidget(header, label);
}

// Moves the highlight to match the model without writing back. A selection with no row, such as a
// package while there is no session, highlights nothing but stays in the model, so a later rebuild
// that brings the row highlights it.
void Sidebar::highlight(const std::optional<SidebarItem>& selection) {
    applying_ = true;
    QListWidgetItem* target = nullptr;
    if (selection) {
        QString key = itemKey(*selection);
        for (int index = 0; index < count(); ++index) {
            if (item(index)->data(itemRole).toString() == key) target = item(index);
        }
    }
    if (target) {
        setCurrentItem(target);
    } else {
        setCurrentItem(nullptr);
        // highlighted() reads the selected items, not the current one, so both are cleared.
        clearSelection();
    }
    applying_ = false;
}

QWidget* Sidebar::rowWidget(const SidebarItem& item) const {
    QString key = itemKey(item);
    for (int index = 0; index < count(); ++index) {
        if (this->item(index)->data(itemRole).toString() == key) return itemWidget(this->item(index));
    }
    return nullptr;
}

std::optional<SidebarItem> Sidebar::highlighted() const {
    auto selected = selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return itemOfKey(selected.front()->data(itemRole).toString());
}

QString Sidebar::countText(const std::string& packageID) const {
    auto* row = rowWidget(SidebarItem::package(packageID));
    if (!row) return {};
    auto* count = row->findChild<QLabel*>("sidebar.count");
    return count ? count->text() : QString();
}

} // namespace dravik
