#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;
class QVBoxLayout;

namespace dravik {

// A title with a chevron that shows or hides its content; starts closed. Main thread.
//
//   auto* details = new DisclosureGroup("검색된 근거");
//   details->setContent(new SourceList(...));
class DisclosureGroup : public QWidget {
  public:
    explicit DisclosureGroup(const QString& title, QWidget* content = nullptr, QWidget* parent = nullptr);

    // Replaces the content; the group owns it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setTitle(const QString& title);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* header() const { return header_; }

    // Called after the presenter opened or closed the group.
    std::function<void(bool expanded)> onToggle;

  private:
    void showState();

    QToolButton* header_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};

} // namespace dravik
