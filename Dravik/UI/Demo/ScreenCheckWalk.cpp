/*
 * Walks the visible widgets of a window and turns what it measures into finding lines.
 * `demoWindowFindings` fills a `Context` from the run and calls `findings`, which visits the tree
 * once: each control is checked on its own while leaves, hints, counts and produced boxes are
 * collected. `checkWhole` then applies the rules that compare widgets with each other, so it must
 * come after the visit. Boxes are in window coordinates; only the colour sampling converts them to
 * picture pixels. The verdicts come from the `ScreenCheck` functions, and the code here gathers
 * their input.
 */
#include "Dravik/UI/Demo/ScreenCheckWalk.h"

#include <QAbstractBarSeries>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAbstractTextDocumentLayout>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGraphicsView>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cxxabi.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

#include "Dravik/Model/Demo/ScreenCheck.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"

namespace dravik::ScreenCheckWalk {

namespace {

using namespace ScreenCheck;

Box boxOf(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// Names the object's run-time class, since `typeid` of a dereferenced polymorphic pointer looks at
// the object itself. A null `widget` would throw `std::bad_typeid`.
std::string className(const QWidget* widget) {
    const char* mangled = typeid(*widget).name();
    int status = 0;
    // The demangler returns a `malloc`ed buffer, hence `std::free` as the deleter. When it fails,
    // the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
    std::string name = status == 0 && readable ? readable.get() : mangled;
    // Each occurrence is removed, also inside template arguments: `dravik::(anonymous
    // namespace)::Pill` becomes `Pill`.
    for (std::string_view noise : {"dravik::", "(anonymous namespace)::"}) {
        for (auto at = name.find(noise); at != std::string::npos; at = name.find(noise))
            name.erase(at, noise.size());
    }
    return name;
}

// An object name wins over the class, so widgets of one class can be told apart in the findings.
std::string nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? className(widget) : widget->objectName().toStdString();
}

// Under `Qt::AutoText` QLabel decides by the content, so the same test is made here.
bool isRich(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Rich text goes through a document so that tags and entities do not count as shown text:
// `<b>A</b>` gives `A`.
QString labelText(const QLabel* label) {
    if (!isRich(label)) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Gives the text as drawn, without mnemonic marks. The doubled ampersand is parked as `\x01` so
// that removing the single ones spares it: `R&&D &Go` becomes `R&D Go`.
QString buttonText(const QAbstractButton* button) {
    QString text = button->text();
    text.replace("&&", "\x01");
    text.remove('&');
    text.replace("\x01", "&");
    return text;
}

// The text a widget shows, for the finding's line.
QString shownText(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return labelText(label);
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return buttonText(button);
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) return field->text();
    if (auto* box = qobject_cast<const QComboBox*>(widget)) return box->currentText();
    // Other widgets, text edits and spin boxes among them, have no text here.
    return {};
}

std::string describe(const QWidget* widget) {
    return widgetText(nameOf(widget), shownText(widget).toStdString());
}

// Widgets whose inside is Qt's own machinery: measured as one control, not walked into.
bool isSealed(const QWidget* widget) {
    // `isControl` accepts whatever is sealed, so such a widget becomes one leaf before `visit`
    // turns back at it.
    return qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QGraphicsView*>(widget);
}

// Direct children are enough: apart from child windows, nothing below a hidden child can be
// visible.
bool hasVisibleChildren(const QWidget* widget) {
    for (QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && childWidget->isVisible())
            return true;
    return false;
}

// Compares exact types, because a cast to `QWidget` would succeed for every widget. A subclass of
// either is not plain and may therefore count as one that draws itself.
bool isPlainContainer(const QWidget* widget) {
    const std::type_info& type = typeid(*widget);
    return type == typeid(QWidget) || type == typeid(QFrame);
}

} // namespace

// What the user reads or presses: the widgets the rules look at.
bool isControl(const QWidget* widget) {
    // Must come first: a scroll bar has no visible children and would otherwise pass the last test
    // as a widget that draws itself.
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    // A label is settled here either way. An empty one, used as a spacer for instance, must not
    // reach the last test.
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    // These count even when they hold visible children. The last test takes other widgets only
    // when nothing visible lies in them, and refuses scroll areas and their direct children, such
    // as the viewport.
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
        qobject_cast<const QSlider*>(widget) || dynamic_cast<const Spinner*>(widget) || isSealed(widget))
        return true;
    // A widget of our own that draws itself (a pill, a bar, a meter).
    return !isPlainContainer(widget) && !qobject_cast<const QAbstractScrollArea*>(widget) &&
           !hasVisibleChildren(widget) && widget->parentWidget() &&
           !qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
}

namespace {

// A property that was not set reads as false, so a widget has to opt in.
bool flag(const QWidget* widget, const char* name) {
    return widget->property(name).toBool();
}

Colour colourOf(const QColor& color) {
    return {color.red(), color.green(), color.blue(), color.alpha()};
}

// The state of one pass over one window. The window, picture and context are borrowed and must
// outlive it. `visit` fills the collections, `checkWhole` reads them, and `lines` holds the result
// in the order of reporting.
struct Walk {
    QWidget* window;
    const QImage& picture;
    const Context& context;
    double ratio = 1.0;
    std::vector<std::string> lines;
    // The lines already reported, so that equal ones appear once.
    std::set<std::string> said;
    // In visiting order, so a control comes before the controls inside it.
    std::vector<Leaf> leaves;
    // Parallel to `leaves`: both are pushed together, and `checkOverlaps` uses one index for both.
    std::vector<const QWidget*> leafWidgets;
    // The texts that may name buttons in brackets.
    std::vector<std::pair<const QWidget*, std::string>> hints;
    // Count key and shown text, one entry per widget; a key repeats when several widgets show the
    // same count.
    std::vector<std::pair<std::string, std::string>> counts;
    // Of each widget the step produced: what shows of it, and what shows of the view it lies in (the
    // nearest scroll area's, else the window's).
    std::map<const QWidget*, std::pair<Box, Box>> producedShown;

    // What a widget takes over from those above it. It is handed down by value, so a change made
    // for one branch does not reach its siblings.
    struct Inherited {
        Box clip;
        // What shows of the nearest scroll area's viewport, or of the window.
        Box view;
        bool floating = false;
        // Whether a scroll area above may scroll horizontally, and `down` vertically: what is
        // clipped in that direction can still be brought into view.
        bool sideways = false;
        bool down = false;
        // Set below a translucent opacity effect. The picture then holds blended colours while the
        // palette holds the full ones, so contrast is not judged.
        bool faded = false;
        bool otherWork = false;
        // Index in `leaves` of the nearest control around this widget; empty when there is none.
        std::optional<int> owner{};
    };

    // `widget` is the whole detail text of the line, often with numbers or a second widget in it.
    // Two widgets with the same name and text give a single line.
    void report(Rule rule, const std::string& widget) {
        std::string line = findingLine(context.scenario, context.step, rule, widget, "");
        if (said.insert(line).second) lines.push_back(std::move(line));
    }

    // Depth first: the widget is measured and checked before its children, which then receive
    // `here`, its updated copy of the inherited state.
    void visit(QWidget* widget, Inherited from) {
        // A hidden widget or a child window ends the walk for everything below it.
        if (!widget->isVisible() || widget->isWindow()) return;
        // `mapTo` needs `window` to be an ancestor, which holds because the walk starts at its
        // children and follows child links.
        const Box own = boxOf(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
        Inherited here = from;
        // What the ancestors leave of the widget: a box from y 150 to 250 under a clip ending at
        // 200 keeps its upper 50 pixels.
        here.clip = intersection(own, from.clip);
        // A viewport opens a new view for everything inside it.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
            area && area->viewport() == widget)
            here.view = here.clip;
        here.floating = from.floating || flag(widget, "floating");
        here.otherWork = from.otherWork || flag(widget, "spinsForOtherWork");
        // An effect on a widget is applied to its whole subtree, so `faded` is set here and stays
        // set further down.
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            effect && effect->isEnabled() && effect->opacity() < 1.0)
            here.faded = true;
        if (QWidget* parent = widget->parentWidget()) {
            // The content of a scroll area can be brought into view along the bars it may show.
            if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
                area && area->viewport() == parent) {
                // The policy decides, not whether a bar shows at this moment. Values from above
                // are kept, since an outer scroll area can also bring the content into view.
                here.sideways = from.sideways || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
                here.down = from.down || area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            }
        }
        // Uses `from.view`, not `here.view`, or a produced widget that is itself a viewport would
        // be compared with itself.
        if (std::find(context.produced.begin(), context.produced.end(), widget) != context.produced.end())
            producedShown[widget] = {here.clip, from.view};
        // Any visible widget may carry a count key, whether or not it is a control.
        if (const QVariant key = widget->property("countKey"); key.isValid())
            counts.emplace_back(key.toString().toStdString(), shownText(widget).toStdString());
        if (isControl(widget)) {
            note(widget, here);
            check(widget, own, here);
            // Whatever lies inside a control is part of it. One wholly covered by an opaque sibling (a
            // replaced page awaiting its deletion) is seen by nobody.
            const bool covered = !here.clip.isEmpty() && widget->visibleRegion().isEmpty();
            // The leaf stores the control around it, while its children get its own index as
            // owner: a label inside the button at index 4 has owner 4. A covered widget still gets
            // an entry, but with an empty box.
            leaves.push_back({covered ? Box{} : here.clip, here.floating, from.owner});
            leafWidgets.push_back(widget);
            here.owner = static_cast<int>(leaves.size()) - 1;
        }
        // Comes after the control's own checks, so a sealed widget is still measured as a whole.
        if (isSealed(widget)) return;
        for (QObject* child : widget->children())
            if (auto* childWidget = qobject_cast<QWidget*>(child)) visit(childWidget, here);
    }

    // What the rules over the whole window need of one control.
    void note(QWidget* widget, const Inherited& here) {
        // A widget clipped away completely gives no hints, and its chart is not looked at.
        if (here.clip.isEmpty()) return;
        if (auto* label = qobject_cast<QLabel*>(widget)) hints.emplace_back(widget, labelText(label).toStdString());
        // Of a streamed text this takes the placeholder, and only while it is showing.
        if (auto* text = dynamic_cast<StreamText*>(widget); text && text->showsPlaceholder())
            hints.emplace_back(widget, text->placeholder().toStdString());
        if (auto* view = qobject_cast<QChartView*>(widget)) checkSeries(view);
    }

    // Every series of a chart has its own colour (the points drawn over a line are the line's).
    void checkSeries(QChartView* view) {
        // `colours` and `names` grow together, so the index pairs found below fit both.
        std::vector<Colour> colours;
        std::vector<std::string> names;
        for (QAbstractSeries* series : view->chart()->series()) {
            // The type test leaves out subclasses such as `QSplineSeries`; a scatter series is no
            // `QLineSeries` to begin with.
            if (auto* line = qobject_cast<QLineSeries*>(series); line && series->type() == QAbstractSeries::SeriesTypeLine) {
                colours.push_back(colourOf(line->color()));
                names.push_back(line->name().toStdString());
            } else if (auto* bars = qobject_cast<QAbstractBarSeries*>(series)) {
                // Bars are coloured per set, so each set is compared like a series of its own.
                for (QBarSet* set : bars->barSets()) {
                    colours.push_back(colourOf(set->color()));
                    names.push_back(set->label().toStdString());
                }
            }
        }
        for (auto [first, second] : alikeColours(colours))
            report(Rule::sameColour, nameOf(view) + " \"" + names[first] + "\" ↔ \"" + names[second] + "\"");
    }

    // Needs the collections filled, so it runs once, after the last `visit`.
    void checkWhole() {
        checkOverlaps();
        // Every button the window holds as it is now, shown or waiting for its turn (a "스킬로 저장" under a
        // good answer); the step button with the title it shows now.
        std::vector<std::string> named;
        // Mnemonic marks are stripped here, so a button set as `&Run` can match a hint that says
        // `[Run]`.
        for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
            named.push_back(buttonText(button).toStdString());
        for (const auto& [widget, text] : hints) {
            // A hint may name buttons only made while it is true (the microphone bar's "끝내기").
            std::vector<std::string> own = named;
            // Added to this hint's own copy: names announced by one widget do not excuse a hint on
            // another.
            for (const QString& later : widget->property("buttonsShownLater").toStringList())
                own.push_back(later.toStdString());
            for (const auto& name : unknownButtons(text, own, context.laterTitles))
                report(Rule::unknownButton, describe(widget) + " [" + name + "]");
        }
        checkProduced();
        checkFailedResult();
        checkCounts();
    }

    // The texts that came in while a failed step ran say it failed, whatever part of the answer arrived. An
    // answer's place is text that wraps (a streamed text, a wrapping label); a one-line title that changed
    // meanwhile is none.
    void checkFailedResult() {
        // Empty unless a step failed and texts came in meanwhile; `demoWindowFindings` sets it.
        if (!context.failedRetry) return;
        for (const QWidget* widget : context.grown) {
            // `producedShown` has entries only for widgets of `context.produced` that the walk
            // met, so a grown text must be in that list too. The lookup comes before the pointer
            // is used.
            if (!producedShown.count(widget) || producedShown[widget].first.isEmpty()) continue;
            if (flag(widget, "finished")) continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            if (!dynamic_cast<const StreamText*>(widget) && !(label && label->wordWrap())) continue;
            const std::string shown = resultText(widget).toStdString();
            if (!saysFailure(shown, *context.failedRetry))
                report(Rule::failedResultSilent, widgetText(nameOf(widget), shown));
        }
    }

    // What a result place shows: a label's text, a streamed text's words or, while it has none, its
    // placeholder.
    static QString resultText(const QWidget* widget) {
        if (auto* text = dynamic_cast<const StreamText*>(widget))
            return text->showsPlaceholder() ? text->placeholder() : QString::fromStdString(text->text());
        return shownText(widget);
    }

    void checkProduced() {
        auto inView = [this](const QWidget* widget) {
            auto shown = producedShown.find(widget);
            if (shown == producedShown.end()) return true;
            // The stored pair holds what shows of the widget, then the view around it. A widget
            // from y -300 to -50 in a view that starts at 80 ends above that view and counts as
            // seen.
            const Box own = boxOf(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
            // Above the view it was passed on purpose: the view follows what came after it.
            if (own.bottom() <= shown->second.second.y) return true;
            return paragraphInView(firstParagraph(widget), shown->second.first, shown->second.second);
        };
        // Only what still shows counts.
        std::vector<const QWidget*> showing;
        // Keeps the order of `context.produced`. A widget the walk did not meet is dropped here
        // before anything is read from it.
        for (const QWidget* widget : context.produced)
            if (producedShown.count(widget)) showing.push_back(widget);
        if (showing.empty()) return;
        const QWidget* last = showing.back();
        // If the output grew and its last widget still shows, that very widget must be in view.
        // Otherwise one produced widget in view is enough.
        const bool seen = context.producedGrew && last == context.produced.back()
                              ? inView(last)
                              : std::any_of(showing.begin(), showing.end(), inView);
        if (!seen) {
            // The line names the last widget even when several were tried, and gives the
            // paragraph's span beside the visible one so that the gap can be read off.
            const Box paragraph = firstParagraph(last);
            const Box& shown = producedShown[last].first;
            report(Rule::resultOutOfView, describe(last) + " (첫 문단 y " + std::to_string(paragraph.y) +
                                              "–" + std::to_string(paragraph.bottom()) + ", 보이는 y " +
                                              std::to_string(shown.y) + "–" + std::to_string(shown.bottom()) +
                                              ")");
        }
    }

    // The box of a widget's first paragraph, in window coordinates: a text's first lines up to its first
    // blank line; of a widget holding texts, from its top down to the first paragraph of its first text
    // (a wrapped one before a one-line title); else the whole widget.
    Box firstParagraph(const QWidget* widget) const {
        const Box own = boxOf(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
        // A widget that is itself a text answers directly; the search below is for containers.
        if (auto paragraph = textParagraph(widget)) return *paragraph;
        const QWidget* first = nullptr;
        int firstY = 0;
        bool firstWraps = false;
        for (const QWidget* inner : widget->findChildren<QWidget*>()) {
            // `isVisibleTo` asks about visibility within this container, so texts on its hidden
            // pages are passed over.
            if (!inner->isVisibleTo(widget) || !isControl(inner)) continue;
            const bool wraps =
                qobject_cast<const QTextEdit*>(inner) ||
                (qobject_cast<const QLabel*>(inner) && static_cast<const QLabel*>(inner)->wordWrap());
            if (!wraps && !qobject_cast<const QLabel*>(inner)) continue;
            if (qobject_cast<const QLabel*>(inner) && static_cast<const QLabel*>(inner)->text().isEmpty())
                continue;
            const int y = inner->mapTo(window, QPoint(0, 0)).y();
            // A wrapping text beats a one-line one, and among equals the higher one wins. With a
            // title at y 10 and wrapping texts at 40 and 90, the one at 40 is taken.
            if (!first || (wraps && !firstWraps) || (wraps == firstWraps && y < firstY)) {
                first = inner;
                firstY = y;
                firstWraps = wraps;
            }
        }
        if (!first) return own;
        const Box inner =
            textParagraph(first).value_or(boxOf(QRect(first->mapTo(window, QPoint(0, 0)), first->size())));
        // Starts at the container's top, so a title above the text is included: a top of 100 and a
        // paragraph ending at 180 give a height of 80. A paragraph ending above the top gives 0,
        // not a negative height.
        return {own.x, own.y, own.width, std::max(0, inner.bottom() - own.y)};
    }

    // The first paragraph of a text widget; none for other widgets.
    std::optional<Box> textParagraph(const QWidget* widget) const {
        if (auto* edit = qobject_cast<const QTextEdit*>(widget)) {
            QTextDocument* document = edit->document();
            QAbstractTextDocumentLayout* layout = document->documentLayout();
            std::optional<QRectF> lines;
            // Leading blank blocks are skipped, and the first blank one after some text ends the
            // paragraph: of the blocks "", "A", "B", "", "C" the boxes of A and B are united.
            for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
                const bool blank = block.text().trimmed().isEmpty();
                if (blank && lines) break;
                if (blank) continue;
                const QRectF rect = layout->blockBoundingRect(block);
                lines = lines ? lines->united(rect) : rect;
            }
            if (!lines) return std::nullopt;
            // The layout works in document coordinates, so the scroll position is subtracted: a
            // block at 120 with the bar at 100 lies 20 below the viewport's top.
            const QPoint origin =
                edit->viewport()->mapTo(window, QPoint(0, 0)) -
                QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
            // Rounds outwards, so a line at a fractional position is not trimmed.
            return boxOf(lines->toAlignedRect().translated(origin));
        }
        auto* label = qobject_cast<const QLabel*>(widget);
        // For a picture or an empty label the caller falls back to the whole widget.
        if (!label || label->text().isEmpty() || !label->pixmap().isNull()) return std::nullopt;
        const QString text = labelText(label);
        // Leading empty sections do not count: "\n\nA\nB\n\nC" gives "A\nB".
        const QString first = text.section(QStringLiteral("\n\n"), 0, 0, QString::SectionSkipEmpty);
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
        // The rectangle is made very tall so that the result is the text's own height. The height
        // of the whole text is needed because alignment places the text as a whole, not its first
        // paragraph.
        const int whole = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text).height();
        // No taller than the label's room, since text beyond it is not drawn.
        const int height = std::min(
            metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, first).height(), room.height());
        int top = room.y();
        // In a room 100 high, a text of 40 starts 30 lower when centred and 60 lower when aligned
        // to the bottom. Text taller than the room keeps the room's top.
        if (label->alignment() & Qt::AlignVCenter) top += std::max(0, (room.height() - whole) / 2);
        if (label->alignment() & Qt::AlignBottom) top += std::max(0, room.height() - whole);
        const QPoint origin = label->mapTo(window, QPoint(room.x(), top));
        return Box{origin.x(), origin.y(), room.width(), height};
    }

    // Writes one line per disagreeing key with all of its texts: the key `open` shown as 3 and as
    // 4 gives `open "3" ↔ "4"`.
    void checkCounts() {
        for (const auto& key : disagreeingCounts(counts)) {
            std::string shown;
            for (const auto& [own, text] : counts)
                if (own == key) shown += (shown.empty() ? "" : " ↔ ") + ("\"" + text + "\"");
            report(Rule::countsDisagree, key + " " + shown);
        }
    }

    void check(QWidget* widget, const Box& own, const Inherited& here) {
        // Asked before the early return below, because a control clipped away completely is a case
        // for this rule.
        if (isOutOfReach(own, here.clip, here.sideways, here.down))
            report(Rule::outOfReach, describe(widget));
        if (here.clip.isEmpty()) return;
        checkText(widget);
        checkSymbol(widget);
        // A progress bar whose minimum and maximum are both 0 is Qt's busy bar; its minimum is 0
        // unless set otherwise.
        const bool spins =
            dynamic_cast<const Spinner*>(widget) ||
            (qobject_cast<const QProgressBar*>(widget) && static_cast<QProgressBar*>(widget)->maximum() == 0);
        // Names the parent, since a spinner has no text of its own to recognise it by.
        if (spins && spinnerIsStale(context.anyStepRunning, here.otherWork))
            report(Rule::staleSpinner, describe(widget->parentWidget() ? widget->parentWidget() : widget));
        if (!here.faded) checkContrast(widget, here.clip);
    }

    // Gathers the room a widget has and the room its text needs; `textIsCut` judges the two. For
    // widgets that match no branch `room` stays empty and nothing is reported.
    void checkText(QWidget* widget) {
        std::optional<TextRoom> room;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) return;
            const QSize hint = label->sizeHint();
            room = TextRoom{label->width(), label->height(), hint.width(), hint.height()};
            // A wrapping label is also measured at its present width, because the height its text
            // needs depends on that width.
            if (label->wordWrap()) room->wrappedHeight = label->heightForWidth(label->width());
            room->elidesByDesign = dynamic_cast<OneLineLabel*>(label) || flag(label, "elides");
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = buttonText(button);
            if (text.isEmpty()) return;
            const QFontMetrics metrics(button->font());
            // Measured from the text, as a size hint would add the style's margins and call a
            // button too narrow whose text still fits.
            if (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) {
                auto* tool = qobject_cast<QToolButton*>(button);
                if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
                // For a text 60 wide and an icon 16 wide, an icon beside the text needs 60 + 8 +
                // 20 = 88, and one above it needs max(68, 20) = 68.
                int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                int width = metrics.horizontalAdvance(text) + 8;
                width = tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon ? std::max(width, icon)
                                                                                       : width + icon;
                room = TextRoom{button->width(), button->height(), width, metrics.height()};
            } else {
                // Check boxes, radio buttons and the like use the size hint, which includes their
                // indicator.
                const QSize hint = button->sizeHint();
                room = TextRoom{button->width(), button->height(), hint.width(), hint.height()};
            }
            room->elidesByDesign = flag(button, "elides");
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // In other echo modes the field does not draw `text()` as it stands, so its width
            // would say nothing.
            if (field->text().isEmpty() || field->echoMode() != QLineEdit::Normal) return;
            const QFontMetrics metrics(field->font());
            room = TextRoom{field->width(), field->height(), metrics.horizontalAdvance(field->text()) + 8,
                            metrics.height()};
            room->elidesByDesign = flag(field, "elides");
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            if (box->currentText().isEmpty()) return;
            const QFontMetrics metrics(box->font());
            // Only the current entry has to fit, however long the others in the list are.
            room = TextRoom{box->width(), box->height(), metrics.horizontalAdvance(box->currentText()) + 28,
                            metrics.height()};
        } else if (auto* table = qobject_cast<QTableView*>(widget)) {
            // A table that never scrolls sideways must fit its columns.
            QHeaderView* header = table->horizontalHeader();
            // One pixel of excess is tolerated: in a viewport of 400, columns of 401 pass and 402
            // are reported.
            if (table->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                header->length() > table->viewport()->width() + 1)
                report(Rule::textCut, nameOf(table) + " (열 " + std::to_string(header->length()) +
                                          "px, 보이는 " + std::to_string(table->viewport()->width()) + "px)");
            return;
        }
        if (room && textIsCut(*room)) report(Rule::textCut, describe(widget));
    }

    // Looks for a placeholder in two ways: by the name in the `symbol` property, then by the
    // picture actually drawn, which also covers widgets without that property.
    void checkSymbol(QWidget* widget) {
        std::string name = widget->property("symbol").toString().toStdString();
        bool placeholder = isPlaceholder(name, SymbolIcon::isKnown(name),
                                         SymbolIcon::source(name) != SymbolIcon::Source::fallback);
        // From here `name` is reused for the placeholder the picture stands for. Empty means the
        // picture is none, so it must be cleared when the widget has no picture; else the
        // property's name would be taken for a finding. Copies of a pixmap or icon share their
        // cache key, which makes the lookup possible.
        if (!placeholder) {
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->pixmap().isNull())
                name = SymbolIcon::placeholderDrawnAs(label->pixmap().cacheKey());
            else if (auto* button = qobject_cast<QAbstractButton*>(widget);
                     button && !button->icon().isNull())
                name = SymbolIcon::placeholderDrawnAs(button->icon().cacheKey());
            else
                name.clear();
            placeholder = !name.empty();
        }
        if (placeholder) report(Rule::placeholderSymbol, widgetText(nameOf(widget), name));
    }

    void checkContrast(QWidget* widget, const Box& shown) {
        // Disabled widgets are not judged on contrast.
        if (!widget->isEnabled()) return;
        QColor text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) return;
            // Colours inside rich text are the text's own.
            if (isRich(label) && label->text().contains("color", Qt::CaseInsensitive)) return;
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (buttonText(button).isEmpty()) return;
            // A style sheet's checked state (its own or its group's) draws in colours the palette does not hold.
            const QWidget* group = button->parentWidget();
            if (button->isChecked() && (!button->styleSheet().isEmpty() || (group && !group->styleSheet().isEmpty())))
                return;
        } else {
            return;
        }
        // A widget that paints its own text names the colours it used (`drawnTextColor`, and its ground as
        // `drawnTextGround`, or where its text lies as `drawnTextRect` when not over most of its picture).
        const QVariant drawnText = widget->property("drawnTextColor");
        text = drawnText.isValid() ? drawnText.value<QColor>() : widget->palette().color(widget->foregroundRole());
        // The ground is settled in this order: the named colour, a sample of the visible part of
        // `drawnTextRect`, a sample of all that shows. The rectangle is in the widget's own
        // coordinates and is mapped to the window first.
        const QVariant drawnGround = widget->property("drawnTextGround");
        const QVariant drawnRect = widget->property("drawnTextRect");
        std::optional<Colour> background;
        if (drawnGround.isValid())
            background = colourOf(drawnGround.value<QColor>());
        else if (drawnRect.isValid())
            background = backgroundOf(intersection(
                shown, boxOf(QRect(widget->mapTo(window, drawnRect.toRect().topLeft()), drawnRect.toRect().size()))));
        else
            background = backgroundOf(shown);
        if (!background) return;
        const QFont font = widget->font();
        // `pixelSize()` is -1 for a font set in points, and the point size is used then.
        const double points = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
        const bool large = isLargeText(points, font.weight() >= QFont::DemiBold);
        if (contrastTooLow(colourOf(text), *background, large)) {
            char ratio[16];
            // A ratio of 3.2 is written as `3.20:1`.
            std::snprintf(ratio, sizeof ratio, "%.2f:1", contrastRatio(colourOf(text), *background));
            report(Rule::lowContrast, describe(widget) + " " + ratio);
        }
    }

    // The colour most of the widget's picture shows: what its text is drawn on.
    std::optional<Colour> backgroundOf(const Box& shown) {
        // Samples the centres of a grid of 12 by 5 cells, 60 points at most. Letters cover less of
        // a text's box than its ground does, so the commonest colour stands for the ground.
        std::vector<Colour> samples;
        constexpr int across = 12;
        constexpr int downwards = 5;
        for (int row = 0; row < downwards; ++row) {
            for (int column = 0; column < across; ++column) {
                // With x 100, width 240 and a ratio of 2, the first column samples pixel (100 +
                // 10) * 2 = 220 and the last (100 + 230) * 2 = 660.
                const int x = static_cast<int>((shown.x + (column + 0.5) * shown.width / across) * ratio);
                const int y = static_cast<int>((shown.y + (row + 0.5) * shown.height / downwards) * ratio);
                // Points outside the picture are dropped; a null picture therefore yields no
                // samples.
                if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) continue;
                const QRgb pixel = picture.pixel(x, y);
                samples.push_back({qRed(pixel), qGreen(pixel), qBlue(pixel), 255});
            }
        }
        return dominantColour(samples);
    }

    void checkOverlaps() {
        // The pairs are indices into `leaves`, and so into `leafWidgets` as well.
        for (auto [first, second] : overlaps(leaves)) {
            const std::string one = describe(leafWidgets[first]);
            const std::string other = describe(leafWidgets[second]);
            // A widget replaced by its twin in the same place (the old one awaits its deletion) draws
            // nothing anyone could tell apart.
            if (one == other && leaves[first].shown == leaves[second].shown) continue;
            report(Rule::overlap, one + " ↔ " + other);
        }
    }
};

} // namespace

// Reads live widgets, so it belongs on the GUI thread. `picture` should show the window as it is
// now, because boxes are measured here and colours are read there.
std::vector<std::string> findings(QWidget* window, const QImage& picture, const Context& context) {
    Walk walk{window, picture, context};
    // Picture pixels per window unit: a picture 2400 wide of a window 1200 wide gives 2. Without a
    // picture it stays 1.
    if (!picture.isNull() && window->width() > 0) walk.ratio = double(picture.width()) / window->width();
    Walk::Inherited start;
    start.clip = {0, 0, window->width(), window->height()};
    start.view = start.clip;
    // Read here because the window itself is not visited.
    start.otherWork = flag(window, "spinsForOtherWork");
    // Starts at the children, since `visit` turns back at a top-level window.
    for (QObject* child : window->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) walk.visit(widget, start);
    walk.checkWhole();
    return walk.lines;
}

// Checks the counts alone, without a picture or a run. Unlike `Walk::visit` it starts at the
// window itself and also goes into sealed widgets.
std::vector<std::string> countFindings(QWidget* window) {
    // Named locals, because `Walk` keeps references to both.
    const QImage none;
    const Context context{};
    Walk walk{window, none, context};
    Walk::Inherited start;
    start.clip = {0, 0, window->width(), window->height()};
    // A `std::function`, so that the lambda can call itself by name.
    std::function<void(QWidget*)> visit = [&](QWidget* widget) {
        if (!widget->isVisible()) return;
        if (const QVariant key = widget->property("countKey"); key.isValid())
            walk.counts.emplace_back(key.toString().toStdString(), shownText(widget).toStdString());
        // Child windows are skipped here rather than at the top, where the test would also refuse
        // `window` itself.
        for (QObject* child : widget->children())
            if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow())
                visit(childWidget);
    };
    visit(window);
    walk.checkCounts();
    return walk.lines;
}

// True from the launch of a step, even before the state counts as running. Other windows, and a
// demo window without a run, give false.
bool demoWindowRuns(QWidget* window) {
    auto* demo = dynamic_cast<DemoWindow*>(window);
    if (!demo || !demo->run()) return false;
    const vel::RunState& state = demo->run()->state();
    return state.isRunning() || state.launchedCount() > 0;
}

// `ranBefore` is the answer of `demoWindowRuns` from before the picture was asked for. `produced`
// must be in order of appearance, as `checkProduced` treats its last entry as the newest. Windows
// of another kind give no findings.
std::vector<std::string> demoWindowFindings(QWidget* window, const QImage& picture, bool ranBefore,
                                            std::vector<const QWidget*> produced, bool producedGrew,
                                            std::vector<const QWidget*> grown) {
    auto* demo = dynamic_cast<DemoWindow*>(window);
    if (!demo) return {};
    Context context{demo->scenarioID()};
    context.produced = std::move(produced);
    context.producedGrew = producedGrew;
    context.grown = std::move(grown);
    if (const auto& run = demo->run()) {
        const vel::RunState& state = run->state();
        context.step = state.current().get();
        // Without texts that came in there is nothing to judge, so the field stays empty and
        // `checkFailedResult` returns at once.
        if (const auto failed = failedStep(state); failed && !context.grown.empty())
            context.failedRetry = stepButtonTitle(state.scenario, *failed, true);
        // Begins after the next step, whose title the step button already shows: with step 2 next
        // of 5, the titles of 3 and 4 are added.
        if (const auto next = state.nextStep())
            for (int step = *next + 1; step < state.stepCount(); ++step)
                context.laterTitles.push_back(stepButtonTitle(state.scenario, step));
    }
    // Steps change on worker threads: a spinner counts as stale only when the run was at rest before the
    // picture was asked for (its last change had reached the widgets since) and still is.
    context.anyStepRunning = ranBefore || demoWindowRuns(window);
    return findings(window, picture, context);
}

} // namespace dravik::ScreenCheckWalk
