#include "Dravik/UI/Components/StreamText.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Engines/AnswerText.h"

namespace dravik {

namespace {

// Marks the blocks that are dividers.
constexpr int ruleProperty = QTextFormat::UserProperty + 1;

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Text for one block: a carriage return (of "\r\n" line ends), a paragraph separator or the document's
// frame marks would start blocks of their own, and each line must stay exactly one block.
QString blockText(std::string_view text) {
    QString result = qString(text);
    result.remove(QChar('\r'));
    for (QChar& character : result) {
        const char16_t code = character.unicode();
        if (code == 0x2029 || code == 0xFDD0 || code == 0xFDD1) character = QChar(' ');
    }
    return result;
}

QFont streamFont(int size, bool bold) {
    QFont font = Theme::font(TextStyle::body, bold ? QFont::Bold : QFont::Normal);
    font.setPixelSize(std::max(1, size));
    return font;
}

QTextCharFormat runFormat(const vel::StyledRun& run, const QFont& base) {
    QFont font = base;
    if (run.style.strong) font.setWeight(QFont::Bold);
    if (run.style.emphasis) font.setItalic(true);
    if (run.style.strikethrough) font.setStrikeOut(true);
    if (run.style.code) font.setFamilies({Theme::monospaceFontFamily, Theme::fontFamily});
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(Theme::label());
    if (run.link) {
        format.setAnchor(true);
        format.setAnchorHref(qString(*run.link));
        format.setFontUnderline(true);
        format.setForeground(Theme::accent());
    }
    return format;
}

// Space above a line: the column's spacing, the heading's and the rule's own space, and the space a rule
// keeps below itself. Margins of neighbouring blocks may collapse, so all of it sits on the top.
QTextBlockFormat blockFormat(const std::vector<StreamLine>& lines, size_t index) {
    using Kind = StreamLine::Kind;
    const Kind kind = lines[index].kind;
    double above = index > 0 ? StreamText::lineSpacing : 0;
    if (kind == Kind::heading) above += StreamText::headingSpaceAbove;
    if (kind == Kind::rule) above += StreamText::ruleSpace;
    if (index > 0 && lines[index - 1].kind == Kind::rule) above += StreamText::ruleSpace;
    QTextBlockFormat format;
    format.setTopMargin(above);
    format.setBottomMargin(0);
    if (kind == Kind::rule) {
        // A block one pixel high; paintEvent draws the divider over it.
        format.setLineHeight(1, QTextBlockFormat::FixedHeight);
        format.setProperty(ruleProperty, true);
    } else if (kind == Kind::gap) {
        format.setLineHeight(StreamText::gapHeight, QTextBlockFormat::FixedHeight);
    }
    return format;
}

void insertLine(QTextCursor& cursor, const StreamLine& line, int size) {
    using Kind = StreamLine::Kind;
    const QFont base = streamFont(line.kind == Kind::heading ? size + StreamText::headingExtraSize : size,
                                  line.kind == Kind::heading);
    if (line.kind == Kind::bullet) {
        // The sign hangs in the margin, so wrapped lines stay under the words.
        QTextCharFormat sign;
        sign.setFont(base);
        sign.setForeground(Theme::label());
        sign.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        sign.setFontLetterSpacing(StreamText::bulletSpacing);
        QTextBlockFormat format = cursor.blockFormat();
        const double indent = QFontMetricsF(base).horizontalAdvance(QString::fromUtf8("\xE2\x80\xA2")) +
                              StreamText::bulletSpacing;
        format.setLeftMargin(indent);
        format.setTextIndent(-indent);
        cursor.setBlockFormat(format);
        cursor.insertText(QString::fromUtf8("\xE2\x80\xA2"), sign);
    }
    for (const auto& run : line.runs)
        cursor.insertText(blockText(run.text), runFormat(run, base));
    if (line.runs.empty()) {
        // Keeps an empty block at the height of its kind, not of the document's default font.
        QTextCharFormat format;
        format.setFont(base);
        cursor.setBlockCharFormat(format);
        cursor.setCharFormat(format);
    }
}

} // namespace

StreamText::StreamText(std::string text, int size, QString placeholder, QWidget* parent)
    : QTextBrowser(parent), size_(size), placeholder_(std::move(placeholder)), pending_(new QTimer(this)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Selectable for copying, without a caret.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    // Drawn on whatever it stands on.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    pending_->setSingleShot(true);
    QObject::connect(pending_, &QTimer::timeout, this, [this] { redraw(); });
    QObject::connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                     [this] { updateGeometry(); });
    text_ = std::move(text);
    redraw();
}

void StreamText::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    if (pending_->isActive()) return;
    const qint64 since = lastRender_.isValid() ? lastRender_.elapsed() : minimumRenderIntervalMs;
    if (since >= minimumRenderIntervalMs) {
        redraw();
    } else {
        pending_->start(static_cast<int>(minimumRenderIntervalMs - since));
    }
}

void StreamText::setPointSize(int size) {
    if (size == size_) return;
    size_ = size;
    // Every line is written again, none kept from the old size.
    drawn_ = false;
    lines_.clear();
    pending_->stop();
    redraw();
    updateGeometry();
}

void StreamText::setPlaceholder(QString placeholder) {
    if (placeholder == placeholder_) return;
    placeholder_ = std::move(placeholder);
    if (drawn_ && placeholderShown_) showPlaceholder();
}

void StreamText::flush() {
    if (!pending_->isActive()) return;
    pending_->stop();
    redraw();
}

bool StreamText::isPending() const {
    return pending_->isActive();
}

void StreamText::redraw() {
    lastRender_.restart();
    if (drawn_ && text_ == shownText_) return;
    ++renderCount_;
    const QTextCursor selection = textCursor();
    const int anchor = selection.anchor();
    const int position = selection.position();
    const int horizontal = horizontalScrollBar()->value();
    const int vertical = verticalScrollBar()->value();

    // A text with nothing a reader sees (a blank answer) leaves the placeholder's word in its place.
    const bool blank = !quarn::AnswerText::hasContent(text_);
    if (blank) {
        showPlaceholder();
        lines_.clear();
    } else {
        std::vector<StreamLine> lines = streamLines(text_);
        size_t first = 0;
        if (drawn_ && !placeholderShown_) {
            const size_t common = std::min(lines.size(), lines_.size());
            while (first < common && lines[first] == lines_[first])
                ++first;
        }
        if (first < lines.size() || lines.size() != lines_.size()) rebuildFrom(first, lines);
        lines_ = std::move(lines);
    }
    shownText_ = text_;
    placeholderShown_ = blank;
    drawn_ = true;
    // Asked now, not when the document layout reports its new size on a later turn: whoever lays this
    // text out in the meantime would measure it at its old height.
    updateGeometry();

    const int end = std::max(0, document()->characterCount() - 1);
    QTextCursor restored(document());
    restored.setPosition(std::min(anchor, end));
    restored.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
    setTextCursor(restored);
    horizontalScrollBar()->setValue(horizontal);
    verticalScrollBar()->setValue(vertical);
}

void StreamText::rebuildFrom(size_t first, const std::vector<StreamLine>& lines) {
    // Text only shrank: the last kept line is drawn again, so its block ends the document.
    first = std::min(first, lines.size() - 1);
    if (document()->blockCount() <= static_cast<int>(first)) first = 0;
    // From the start of the first changed block: the blocks before it, their formats and states stay
    // untouched, and the first changed block itself is reused.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(document()->findBlockByNumber(static_cast<int>(first)).position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(blockFormat(lines, first));
    cursor.setBlockCharFormat(QTextCharFormat());
    for (size_t index = first; index < lines.size(); ++index) {
        if (index > first) cursor.insertBlock(blockFormat(lines, index), QTextCharFormat());
        insertLine(cursor, lines[index], size_);
    }
    cursor.endEditBlock();
}

void StreamText::showPlaceholder() {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    QTextCharFormat format;
    format.setFont(streamFont(size_, false));
    format.setForeground(Theme::secondaryLabel());
    cursor.setBlockCharFormat(format);
    cursor.insertText(placeholder_, format);
    cursor.endEditBlock();
}

void StreamText::paintEvent(QPaintEvent* event) {
    QTextBrowser::paintEvent(event);
    QPainter painter(viewport());
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    painter.setPen(QPen(Theme::separator(), 1));
    const double width = document()->textWidth();
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().boolProperty(ruleProperty) || !block.layout()) continue;
        // The block's content starts below its margin and is one pixel high.
        const double y = block.layout()->position().y() + 0.5;
        painter.drawLine(QPointF(0, y), QPointF(width, y));
    }
}

int StreamText::documentHeight(const QTextDocument& document) const {
    return static_cast<int>(std::ceil(document.size().height())) + 2 * frameWidth();
}

int StreamText::heightForWidth(int width) const {
    const double textWidth = std::max(1, width - 2 * frameWidth());
    if (std::abs(document()->textWidth() - textWidth) < 0.5) return documentHeight(*document());
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(textWidth);
    return documentHeight(*copy);
}

QSize StreamText::sizeHint() const {
    const int width = std::max(QTextBrowser::sizeHint().width(), this->width());
    return {width, heightForWidth(width)};
}

QSize StreamText::minimumSizeHint() const {
    return {40, QFontMetrics(streamFont(size_, false)).height()};
}

} // namespace dravik
