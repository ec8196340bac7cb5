// The document-recognition scan set: a quotation and a tax office's notice that read the same on every
// machine. Nothing here is drawn from a generator.
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Samples/BusinessDocuments.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

namespace {

struct QuoteItem {
    std::string item;
    int64_t quantity = 0;
    int64_t price = 0;
};

// Built on the first call and shared by reference afterwards. The list fixes both the printed
// table and the rows that `drawQuote` returns.
const std::vector<QuoteItem>& quoteItems() {
    static const std::vector<QuoteItem> list{
        {"MacBook Pro 14 (M5 Pro, 48GB)", 3, 3'890'000},
        {"Mac mini (M5, 32GB)", 5, 1'490'000},
        {"Studio Display", 3, 2'090'000},
        {"AppleCare+ (3년)", 8, 329'000},
        {"설치·데이터 이전", 1, 450'000},
    };
    return list;
}

constexpr double documentInk = 0.05;
constexpr double documentRuleGray = 0.1;
// Left edges of the four columns. Headings and cells are both placed by index into this array, so
// the three lists must keep the same order and length.
constexpr double quoteColumnX[] = {80, 640, 780, 1000};

// One space between the characters of a name, as a signature spells it out.
std::string spacedOut(std::string_view text) {
    std::string spaced;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // In UTF-8 the second and later bytes of a character have the form 10xxxxxx. A byte of
        // another form begins a character and gets a space before it, except at the very start.
        // "남기훈" is nine bytes long, so spaces go in before bytes 3 and 6, giving "남 기 훈"; spacing
        // by byte would break the syllables apart.
        if (at > 0 && (byte & 0xc0) != 0x80) spaced += ' ';
        spaced += text[at];
    }
    return spaced;
}

void documentFooter(PageCanvas& canvas) {
    canvas.text("가상 자료 · 시연용", 1160, 1540, 18, false, PageCanvas::Align::right, false, 0.4);
}

} // namespace

namespace BusinessDocuments {

// The same lines are drawn on the page and stored as its rows, so an edit here changes the picture
// and its recorded text together. The heading, date and signature are drawn separately and are not
// among the rows.
const std::vector<std::string>& noticeLines() {
    static const std::vector<std::string> lines{
        "1. 귀 사업장의 무궁한 발전을 기원합니다.",
        "2. 2026년 2기 부가가치세 예정신고(7월~9월분)를 위하여 아래 자료를 10월 17일까지",
        "   보내 주시기 바랍니다.",
        "   가. 매출·매입 세금계산서 (전자 발행분 제외)",
        "   나. 신용카드 매출전표 및 현금영수증 사용 내역",
        "   다. 사업용 카드 외 지출 증빙 (간이영수증 등)",
        "3. 자료는 사무소 메일 또는 방문 접수로 받으며, 개인정보가 담긴 서류는",
        "   주민등록번호 뒷자리를 가린 뒤 보내 주십시오.",
        "4. 문의: 담당 세무사 " + std::string(Cast::taxAccountant) + " (02-555-0123)",
    };
    return lines;
}

std::string signature() {
    return "한빛세무회계 대표세무사  " + spacedOut(Cast::taxAccountant);
}

// Draws each item and records its row in the same pass, so the two cannot drift apart. The rows
// hold plain integers while the page shows grouped figures, and the total is printed but not
// returned.
std::vector<DocRow> drawQuote(PageCanvas& canvas) {
    using Align = PageCanvas::Align;
    canvas.text("견 적 서", 620, 60, 48, true, Align::center, false, documentInk);
    canvas.text("견적일: 2026-10-19    유효기간: 견적일로부터 14일", 80, 170, 22, false, Align::left, false,
                documentInk);
    canvas.text("수신: 한빛세무회계 귀중", 80, 214, 24, true, Align::left, false, documentInk);
    canvas.text("공급: 가나다 Apple 공인 리셀러 (가상)", 80, 258, 22, false, Align::left, false, documentInk);
    canvas.stamp("인", 1080, 260, 34);
    const char* headers[] = {"품목", "수량", "단가", "금액"};
    for (size_t column = 0; column < std::size(headers); ++column)
        canvas.text(headers[column], quoteColumnX[column], 340, 23, true, Align::left, false, documentInk);
    canvas.box(60, 324, 1120, 444, std::nullopt, 2);
    std::vector<DocRow> rows;
    int64_t total = 0;
    for (size_t index = 0; index < quoteItems().size(); ++index) {
        const QuoteItem& item = quoteItems()[index];
        const int64_t amount = item.quantity * item.price;
        // Rules stand 64 apart from 388, with the cell text 16 below each. The five items take
        // 388, 452, 516, 580 and 644.
        const double rule = 388 + 64 * static_cast<double>(index);
        canvas.line(60, rule, 1180, rule, 1.5, documentRuleGray);
        const std::string cells[] = {item.item, std::to_string(item.quantity),
                                     quarn::Format::grouped(item.price), quarn::Format::grouped(amount)};
        for (size_t column = 0; column < std::size(cells); ++column)
            canvas.text(cells[column], quoteColumnX[column], rule + 16, 22, false, Align::left, false,
                        documentInk);
        rows.push_back(DocRow{{{"item", quarn::JSONValue(item.item)},
                               {"qty", quarn::JSONValue(item.quantity)},
                               {"price", quarn::JSONValue(item.price)},
                               {"amount", quarn::JSONValue(amount)}}});
        // The amounts 11,670,000, 7,450,000, 6,270,000, 2,632,000 and 450,000 add up to
        // 28,472,000.
        total += amount;
    }
    // This position is fixed for five items: 388 + 5 × 64 = 708. A sixth item would print its
    // cells at 724, on top of the total, so the total and the box must move when the list grows.
    canvas.line(60, 708, 1180, 708, 3, documentRuleGray);
    canvas.text("합계 (부가세 별도)", 80, 724, 23, true, Align::left, false, documentInk);
    canvas.text(quarn::Format::grouped(total), 1000, 724, 23, true, Align::left, false, documentInk);
    canvas.text("· 납품: 주문 후 영업일 기준 5일 이내", 80, 940, 22, false, Align::left, false, documentInk);
    canvas.text("· 결제: 납품 후 30일 이내 계좌 이체", 80, 984, 22, false, Align::left, false, documentInk);
    canvas.text("· 설치 범위: 기존 PC 자료 이전, 계정 설정, 기본 교육 1시간", 80, 1028, 22, false,
                Align::left, false, documentInk);
    documentFooter(canvas);
    return rows;
}

void drawNotice(PageCanvas& canvas) {
    using Align = PageCanvas::Align;
    canvas.text("한빛세무회계", 620, 70, 40, true, Align::center, false, documentInk);
    canvas.text("수신  거래처 대표님", 80, 190, 24, false, Align::left, false, documentInk);
    canvas.text("제목  2026년 2기 부가가치세 예정신고 자료 제출 안내", 80, 236, 24, true, Align::left, false,
                documentInk);
    // Lines stand 48 apart, which puts the ninth at 330 + 8 × 48 = 714, clear of the date at 900.
    // A thirteenth line would fall at 906 and run into the date.
    const auto& lines = noticeLines();
    for (size_t index = 0; index < lines.size(); ++index)
        canvas.text(lines[index], 80, 330 + 48 * static_cast<double>(index), 23, false, Align::left, false,
                    documentInk);
    canvas.text("2026. 10. 2.", 620, 900, 24, false, Align::center, false, documentInk);
    canvas.text(signature(), 620, 960, 26, true, Align::center, false, documentInk);
    canvas.stamp("인", 960, 975, 34);
    documentFooter(canvas);
}

} // namespace BusinessDocuments

// The generator is left unnamed because no value is drawn from it: the texts, levels and degrading
// numbers are all constants. The set gets pages only; columns, key fields, records and mismatches
// are not filled in here.
ScanSet ScanSet::ocrDocs(const SeededRandom&, const std::filesystem::path& folder) {
    ScanSet set;
    set.templateName = "ocr";

    PageCanvas quote(BusinessDocuments::pageWidth, BusinessDocuments::pageHeight);
    std::vector<DocRow> quoteRows = BusinessDocuments::drawQuote(quote);
    quarn::OCREngine::writeJPEG(ScanDegrader::degrade(quote.image(), ScanLevel::clean, 1),
                                folder / "quote.jpg", 0.9);
    // The rows are those returned while drawing, moved in because they are not needed again.
    set.pages.push_back(Page{"quote.jpg", ScanLevel::clean, "견적서 (표)", std::move(quoteRows)});

    PageCanvas notice(BusinessDocuments::pageWidth, BusinessDocuments::pageHeight);
    BusinessDocuments::drawNotice(notice);
    // The mildly degraded notice is also stored at a lower JPEG quality than the clean quotation,
    // 0.6 against 0.9.
    quarn::OCREngine::writeJPEG(ScanDegrader::degrade(notice.image(), ScanLevel::mild, 2),
                                folder / "notice.jpg", 0.6);
    set.pages.push_back(
        Page{"notice.jpg", ScanLevel::mild, "공문 (글)", DocRow::lines(BusinessDocuments::noticeLines())});
    return set;
}

} // namespace vel
