#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>
#include <string>
#include <vector>

namespace apptest {

// What a user would see wrong in a laid-out screen: a control given less room than its text needs, or
// two controls drawn over each other. Each finding names the control and its text.
namespace screenfit {

inline bool isLeaf(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractScrollArea*>(widget);
}

inline std::string describe(const QWidget* widget) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) text = field->text();
    QString name = widget->objectName().isEmpty() ? widget->metaObject()->className() : widget->objectName();
    return (name + " \"" + text.left(40) + "\"").toStdString();
}

// The visible leaves under `root`.
inline void collectLeaves(QWidget* root, QWidget* widget, std::vector<QWidget*>& leaves) {
    for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(root) || child->isWindow()) continue;
        // A scroll area of widgets is looked into; a text field that scrolls is one leaf.
        if (isLeaf(child) && !qobject_cast<QScrollArea*>(child)) {
            leaves.push_back(child);
            continue;
        }
        collectLeaves(root, child, leaves);
    }
}

inline std::vector<QWidget*> leaves(QWidget* root) {
    std::vector<QWidget*> found;
    collectLeaves(root, root, found);
    return found;
}

// Leaves whose height is below what their text needs at their width, or whose one-line text is cut.
inline std::vector<std::string> squeezed(QWidget* root) {
    std::vector<std::string> findings;
    for (auto* leaf : leaves(root)) {
        if (leaf->width() <= 0) continue;
        int needs = leaf->hasHeightForWidth() ? leaf->heightForWidth(leaf->width())
                                              : leaf->minimumSizeHint().height();
        if (leaf->height() + 1 < needs)
            findings.push_back("squeezed " + describe(leaf) + " " + std::to_string(leaf->height()) + "<" +
                               std::to_string(needs));
        auto* label = qobject_cast<QLabel*>(leaf);
        bool oneLine =
            (label && !label->wordWrap() && label->pixmap().isNull()) || qobject_cast<QAbstractButton*>(leaf);
        if (oneLine && leaf->width() + 1 < leaf->sizeHint().width())
            findings.push_back("cut " + describe(leaf) + " " + std::to_string(leaf->width()) + "<" +
                               std::to_string(leaf->sizeHint().width()));
    }
    return findings;
}

// Pairs of leaves drawn over each other (neither marked "floating").
inline std::vector<std::string> overlapping(QWidget* root) {
    std::vector<std::string> findings;
    auto all = leaves(root);
    auto rectOf = [root](QWidget* leaf) { return QRect(leaf->mapTo(root, QPoint(0, 0)), leaf->size()); };
    for (size_t first = 0; first < all.size(); ++first) {
        if (all[first]->property("floating").toBool()) continue;
        for (size_t second = first + 1; second < all.size(); ++second) {
            if (all[second]->property("floating").toBool()) continue;
            QRect shared = rectOf(all[first]).intersected(rectOf(all[second]));
            if (shared.width() > 1 && shared.height() > 1)
                findings.push_back("overlap " + describe(all[first]) + " / " + describe(all[second]));
        }
    }
    return findings;
}

inline std::vector<std::string> faults(QWidget* root) {
    auto found = squeezed(root);
    for (auto& each : overlapping(root))
        found.push_back(each);
    return found;
}

} // namespace screenfit

} // namespace apptest
