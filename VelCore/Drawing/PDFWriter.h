#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Drawing/StyledText.h"
#include "VelCore/Run/StoredDefaults.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vel {

class TextLayout;

// A heading part: text set in the bold font of its language.
struct TextPart {
    std::string text;
    std::optional<std::string> language;
};

// One box of a signature row; a missing image shows "서명 없음".
struct SignatureItem {
    std::string caption;
    std::optional<quarn::Image> image;
};

// Draws a document as A4 portrait PDF pages filled from top to bottom: a cursor `y` (distance from the top
// edge, in points) says where the next element starts, an element that does not fit above the bottom limit
// starts a new page, and every page closed gets the one-line footer. Flows that keep groups together read
// the cursor and the height probes and call `newPage()` themselves. Elements never fail: empty, overlong or
// unusable input draws what it can and moves the cursor. The bytes stay in memory until `finish()`.
// One writer per document, used by one thread; not used after `finish()`.
class PDFWriter {
  public:
    struct PageSize {
        double width = 0;
        double height = 0;
    };
    static constexpr PageSize pageSize{595, 842};
    static constexpr double margin = StoredDefaults::pdfMargin;
    static constexpr double textWidth = pageSize.width - 2 * margin;
    static constexpr double rightEdge = pageSize.width - margin;
    static constexpr double bottomLimit = 774;

    using KeyValue = std::pair<std::string, std::string>;

    // Opens the first page and writes the title as the level-0 heading, made of `heading`'s parts or of the
    // title alone; the title is also the document's title entry.
    PDFWriter(const std::string& title, const std::vector<TextPart>& heading, std::string footer);
    PDFWriter(const std::string& title, std::string footer) : PDFWriter(title, {}, std::move(footer)) {}
    ~PDFWriter();
    PDFWriter(const PDFWriter&) = delete;
    PDFWriter& operator=(const PDFWriter&) = delete;

    double y = 0;
    bool pageOpen = false;
    std::string footer;

    void newPage();
    // Level 0 is the document title (20 pt and a rule), 1 a section (14 pt), 2 and deeper 12 pt.
    void heading(const std::vector<TextPart>& parts, int level);
    void heading(const std::string& text, int level);
    void paragraph(const std::string& text);
    // Small print.
    void note(const std::string& text);
    // A paragraph with an optional bold lead line, in the fonts of `language`.
    void paragraph(const std::string& body, const std::optional<std::string>& lead, double size, double gray,
                   const std::optional<std::string>& language);
    void bullets(const std::vector<std::string>& items);
    void keyValues(const std::vector<KeyValue>& pairs);
    // The styled text of one key/value line (bold key, two spaces, the value), not drawn.
    StyledText keyValueLine(const std::string& key, const std::string& value) const;
    // Relative column widths; without them (or when they cannot be used: a sum that is not positive and
    // finite) the columns share the width evenly. `languages`: the language of each column's cells, whose
    // fonts set them (Chinese and Japanese in their own faces); the header row and unnamed columns are
    // Korean.
    void table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
               const std::optional<std::vector<double>>& widths, double size,
               const std::vector<std::optional<std::string>>& languages = {});
    // At the left margin, scaled to the text width or to `maxHeight`, enlarged when both allow it. A picture
    // without pixels draws nothing.
    void image(const quarn::Image& picture, double maxHeight);
    void signatures(const std::vector<SignatureItem>& items, double maxHeight);
    // Vertical bars in a chart 150 high under its title; values that are not finite or below 0 stand as
    // empty bars.
    void barChart(const std::string& title, const std::vector<std::string>& labels,
                  const std::vector<double>& values, bool emphasizesLast,
                  const std::function<std::string(double)>& format);

    double headingHeight(const std::string& text, int level);
    double keyValuesHeight(const std::vector<KeyValue>& pairs);
    double signaturesHeight(const std::vector<SignatureItem>& items, double maxHeight);

    // Flows `text` down the page and over page breaks, then adds `after` to the cursor. A line that does not
    // fit even on an empty page ends the text there.
    void draw(const StyledText& text, double x = margin, double width = textWidth, double after = 0);
    // One unwrapped line of the document's Korean fonts, as the footer and the chart texts use.
    static StyledText line(const std::string& text, bool bold, double size, double gray);
    static FontChoice font(bool bold, const std::optional<std::string>& language);

    // Closes the last page and the document and returns the PDF bytes; later calls return the same.
    std::string finish();

    // The same operations under the names some documents use.
    StyledText rowText(const std::string& key, const std::string& value) const {
        return keyValueLine(key, value);
    }
    double rowsHeight(const std::vector<KeyValue>& pairs) { return keyValuesHeight(pairs); }
    void languageBlock(const std::string& body, const std::optional<std::string>& lead,
                       const std::optional<std::string>& language, double size = 10.5, double gray = 0.08) {
        paragraph(body, lead, size, gray, language);
    }
    void imageRow(const std::vector<SignatureItem>& items, double maxHeight) { signatures(items, maxHeight); }
    void bars(const std::string& title, const std::vector<std::string>& labels,
              const std::vector<double>& values, bool emphasizesLast,
              const std::function<std::string(double)>& format) {
        barChart(title, labels, values, emphasizesLast, format);
    }
    // The heading "설명 그림" and the picture at most 220 high, kept on one page.
    void explanationDrawing(const quarn::Image& picture);

    // Geometry, exposed for callers that lay out beside the writer.
    static std::vector<double> columnWidths(size_t headerCount,
                                            const std::optional<std::vector<double>>& widths);
    struct ImageBox {
        double width = 0;
        double height = 0;
    };
    // Nothing for a picture without pixels.
    static std::optional<ImageBox> fitted(const quarn::Image& picture, double maxWidth, double maxHeight);
    // The report's value texts: a whole number truncated toward zero ("-" for a value that is not finite,
    // clamped to the 64-bit range), or one decimal.
    static std::string wholeNumberText(double value);
    static std::string oneDecimalText(double value);

  private:
    cairo_t* context() const { return context_; }
    double measure(const StyledText& text, double width);
    void drawLine(const StyledText& text, double x, double baseline);
    void drawPicture(const quarn::Image& picture, double x, double top, double width, double height);
    void closePage();
    StyledText styled(const std::string& text, bool bold, double size, double gray) const;
    StyledText signatureCaption(const std::string& caption) const;
    StyledText missingSignature() const;

    std::string data_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* context_ = nullptr;
    bool finished_ = false;
};

} // namespace vel
