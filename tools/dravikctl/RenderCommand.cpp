/*
 * Writes one of two drawings to a path given on the command line: a sample PDF with headings,
 * tables, charts and signatures, or the tooth diagram as a PNG. `render` takes the option out
 * first, then chooses by the remaining first word and prints the size and path of what it wrote.
 * The PDF is built on a single writer whose position moves down as elements are added, so the
 * order of the calls is the order on the pages. The registration at the end connects `render` to
 * its command word.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <numbers>

#include "Command.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/AtomicWrite.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Drawing/ToothDiagram.h"

namespace dravikctl {
namespace {

constexpr const char* renderUsage = "render pdf-sample OUT.pdf | render teeth OUT.png [--scale S]";

// A handwritten-looking stroke for the sample's signature box: a fading wave on transparency.
quarn::Image sampleSignature() {
    // The stroke needs no bounds checks because it stays inside this size: with the pen's radius
    // of 3, x runs from 27 to 453 and y stays between 32 and 128. Widening the wave or shrinking
    // the picture breaks that.
    auto picture = quarn::Image::filled(480, 160, 0x00000000);
    // 4000 steps over 420 pixels move the pen by a fraction of a pixel each, so the dots overlap
    // into an unbroken line.
    for (int step = 0; step <= 4000; ++step) {
        const double t = step / 4000.0;
        const double cx = 30 + 420 * t;
        // Two and a half waves that shrink to 40% of their height: the crest at t = 0.1 lies 42.3
        // pixels from the middle line, the one at t = 0.9 only 20.7.
        const double cy = 80 + 45 * std::sin(t * 5 * std::numbers::pi) * (1 - 0.6 * t);
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                // Keeps a round pen: offset (3, 0) gives 9 and is painted, (3, 1) gives 10 and is
                // skipped.
                if (dx * dx + dy * dy > 9) continue;
                uint8_t* pixel = picture->pixel(static_cast<int>(cx) + dx, static_cast<int>(cy) + dy);
                pixel[0] = 20, pixel[1] = 30, pixel[2] = 90, pixel[3] = 255;
            }
        }
    }
    return *picture;
}

std::string sampleParagraph(int index) {
    return std::to_string(index) +
           ". 환자분께서 받으실 치료는 잇몸 아래 뿌리 끝의 염증을 없애는 신경 치료입니다. 치료는 두세 번 "
           "나누어 진행하며, 마취 후 통증은 거의 없습니다. 치료가 끝난 뒤에는 씌우는 치료(크라운)를 권해 "
           "드립니다. 궁금하신 점은 언제든 물어봐 주세요.";
}

void writePDFSample(const std::filesystem::path& output) {
    // The third and fourth title parts have the same characters, so only their language tags tell
    // Traditional Chinese from Japanese.
    vel::PDFWriter writer("Dravik PDF 견본",
                          {{"치료 동의서 · ", std::nullopt},
                           {"治疗同意书 · ", "zh-Hans"},
                           {"治療同意書 · ", "zh-Hant"},
                           {"治療同意書 · ", "ja"},
                           {"Consent form", "en"}},
                          "Dravik · PDF 견본 · 모든 요소");
    writer.keyValues(
        {{"환자", "김하늘 (만 34세)"}, {"치료", "신경 치료 후 크라운"}, {"날짜", "2026년 12월 14일"}});

    writer.heading({{"1. 한국어 머리글", "ko"}}, 1);
    writer.paragraph(sampleParagraph(1));
    writer.heading({{"二、简体中文标题", "zh-Hans"}}, 1);
    writer.paragraph("您将接受的治疗是根管治疗，用于清除牙根尖端的炎症。", std::nullopt, 10.5, 0.08,
                     "zh-Hans");
    writer.heading({{"三、繁體中文標題", "zh-Hant"}}, 1);
    writer.paragraph("您將接受的治療是根管治療，用於清除牙根尖端的發炎。", "說明", 10.5, 0.08, "zh-Hant");
    writer.heading({{"四、日本語の見出し", "ja"}}, 1);
    writer.paragraph("受けていただく治療は、歯の根の先の炎症を取り除く根管治療です。", "ご説明", 10.5, 0.08,
                     "ja");
    writer.heading({{"5. English heading", "en"}}, 1);
    writer.languageBlock("The treatment removes the inflammation at the tip of the root.", "Summary", "en");

    writer.heading("세부 항목", 2);
    writer.bullets({"마취 후 통증은 거의 없습니다.", "치료 당일에는 딱딱한 음식을 피해 주세요.",
                    "약은 처방대로 드세요."});
    writer.note("이 문서는 견본이며 실제 진료 기록이 아닙니다.");
    writer.table(
        {"항목", "설명"},
        {{"1회차", "마취, 신경 제거, 소독"}, {"2회차", "근관 성형, 세척, 임시 충전"}, {"3회차", "근관 충전"}},
        std::vector<double>{1, 3}, 9);
    writer.table({"회차", "비용", "비고"}, {{"1", "120,000원", "보험"}, {"2", "80,000원", "보험"}},
                 std::nullopt, 9);

    writer.newPage();
    writer.explanationDrawing(vel::ToothDiagram::render(1.40625));
    writer.barChart("월별 매출 (만원)", {"9월", "10월", "11월", "12월"}, {820, 910, 870, 1040}, true,
                    vel::PDFWriter::wholeNumberText);
    writer.bars("재방문율 (%)", {"1분기", "2분기", "3분기"}, {41.5, 47.25, 52.0}, false,
                vel::PDFWriter::oneDecimalText);

    // One paragraph longer than a page, so the sample shows text flowing over a page break.
    writer.newPage();
    std::string longParagraph;
    // Starts at 2 because number 1 already stands under the first heading.
    for (int index = 2; index <= 22; ++index)
        longParagraph += sampleParagraph(index) + " ";
    writer.paragraph(longParagraph);
    writer.image(vel::ToothDiagram::render(0.5), 120);

    // The second signer has no picture, so the sample covers both a signed and an unsigned box.
    const std::vector<vel::SignatureItem> signers{{"환자 서명", sampleSignature()},
                                                  {"보호자 서명", std::nullopt}};
    // Keeps the heading, the date row and the signature boxes on one page by adding up their
    // heights before any is drawn. The texts, heading level and box height of 70 measured here
    // must match the three calls below, or the block may still be split.
    if (writer.y + writer.headingHeight("서명", 1) + writer.rowsHeight({{"서명일", "2026년 12월 14일"}}) +
            writer.signaturesHeight(signers, 70) >
        vel::PDFWriter::bottomLimit)
        writer.newPage();
    writer.heading("서명", 1);
    writer.keyValues({{"서명일", "2026년 12월 14일"}});
    writer.imageRow(signers, 70);

    // The document is complete in memory before the output path is touched, so a failure while
    // drawing leaves an existing file as it was.
    const std::string bytes = writer.finish();
    quarn::writeAtomically(output, bytes);
    std::cout << bytes.size() << " bytes " << output.string() << "\n";
}

std::optional<double> scaleNumber(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one finite number: "1.5x" stops before its end, an empty text or "+2"
    // does not parse, and "inf" and "nan" parse but are refused as not finite.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int renderUsageError() {
    std::string text = "usage: ";
    text.append(renderUsage);
    return usageError(text);
}

int render(const Args& arguments) {
    Args args = arguments;
    std::optional<std::string> scaleText;
    if (auto found = std::find(args.begin(), args.end(), "--scale"); found != args.end()) {
        if (found + 1 == args.end()) return usageError("--scale takes a number");
        scaleText = *(found + 1);
        // The value was copied above because erasing invalidates `found`. Removing both words lets
        // the option stand anywhere: "teeth --scale 2 a.png" becomes "teeth a.png". A repeated
        // --scale stays behind and fails the count below.
        args.erase(found, found + 2);
    }
    if (args.size() != 2) return renderUsageError();
    const std::filesystem::path output = args[1];
    // With --scale given, "pdf-sample" falls through to the check for "teeth" and ends in the
    // usage error, since the PDF takes no scale.
    if (args[0] == "pdf-sample" && !scaleText) {
        writePDFSample(output);
        return 0;
    }
    if (args[0] != "teeth") return renderUsageError();
    const auto scale = scaleText ? scaleNumber(*scaleText) : std::optional<double>(1.40625);
    if (!scale) return usageError("--scale takes a number");
    const auto picture = vel::ToothDiagram::render(*scale);
    quarn::OCREngine::writePNG(picture, output);
    std::cout << picture.width << "x" << picture.height << " " << output.string() << "\n";
    return 0;
}

static Registration renderRegistration{{
    "render",
    renderUsage,
    "draws the PDF writer's sample document (every element, each heading language) or the dental chart",
    render,
}};

} // namespace
} // namespace dravikctl
