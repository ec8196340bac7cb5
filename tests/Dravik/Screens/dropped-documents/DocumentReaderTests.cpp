// Reading the presenter's dropped files and folders into documents: one fixture per format, the encodings
// Korean offices save in and those they do not, every file left out with its true reason, the walk and its
// cap, the character cut, one id and one title per document, and hostile files (entities, remote images, a
// zip bomb, deep nesting, loops, FIFOs, sockets, links out of the dropped folder, a folder swapped for one
// while the drop is read, a PDF that would hold poppler for hours, a drop given up on).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "Dravik/Model/App/DocumentReader.h"
#include "Dravik/Model/App/PdfPages.h"
#include "Dravik/Modules/PdfTextProgram.h"
#include "QuarnSupport/Subprocess.h"
#include "QuarnSupport/Task.h"
#include "common/Eventually.h"
#include "common/SocketFile.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dravik::readDocument;
using dravik::readDocuments;
namespace DocumentReader = dravik::DocumentReader;
namespace Reason = dravik::DocumentReader::Reason;

fs::path fixture(const std::string& name) {
    return fs::path(QUARN_SOURCE_DIR) / "tests/Dravik/Screens/dropped-documents/fixtures" / name;
}

std::string textOf(const std::string& name) {
    const auto doc = readDocument(fixture(name)).doc;
    return doc ? doc->text : std::string("<nothing>");
}

// A PDF of one page drawing `content`, its fonts Helvetica; `trailer` adds to the trailer and `extra`
// holds further objects, numbered from 6 on.
std::string onePagePdf(const std::string& content, const std::string& trailer = {},
                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t index = 0; index < objects.size(); ++index) {
        offsets.push_back(out.size());
        out += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const size_t table = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char row[24];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        out += row;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer +
           " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
}

// A docx holding only `body` as its word/document.xml.
void writeDocx(const fs::path& path, const std::string& body) {
    std::unique_ptr<archive, int (*)(archive*)> zip(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(zip.get());
    ASSERT_EQ(archive_write_open_filename(zip.get(), path.c_str()), ARCHIVE_OK);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), "word/document.xml");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(body.size()));
    ASSERT_EQ(archive_write_header(zip.get(), entry.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(zip.get(), body.data(), body.size()), static_cast<la_ssize_t>(body.size()));
    ASSERT_EQ(archive_write_close(zip.get()), ARCHIVE_OK);
}

std::string wordDocument(const std::string& paragraphs) {
    return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
           paragraphs + "</w:body></w:document>";
}

// The files left out, each as "name: reason", in any order.
std::set<std::string> leftOutLines(const std::vector<vel::LeftOutFile>& files) {
    std::set<std::string> lines;
    for (const auto& file : files)
        lines.insert(file.name + ": " + file.reason);
    return lines;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t index = 0; index < count; ++index)
        out += piece;
    return out;
}

// `text` in the character set `charset`, as an office's editor saves it.
std::string encoded(const std::string& text, const char* charset) {
    std::string out(text.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << charset;
    out.resize(static_cast<size_t>(std::max(length, 0)));
    return out;
}

// `text` decomposed (NFD), as macOS saves Korean file contents.
std::string decomposed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    std::string out;
    normalizer->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

// A PDF of one page of a few kilobytes whose content draws one form, which draws the form below it ten
// times, and so on down to a line of text: the same text drawn ten to the power `levels` times over one
// spot.
std::string repeatingPdf(int levels) {
    std::string forms;
    for (int level = 0; level < levels; ++level)
        forms += " /X" + std::to_string(level) + " " + std::to_string(5 + level) + " 0 R";
    const std::string resources = "<< /Font << /F1 4 0 R >> /XObject <<" + forms + " >> >>";
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " +
                                         resources + " /Contents " + std::to_string(5 + levels) + " 0 R >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    const auto stream = [](const std::string& dictionary, const std::string& content) {
        return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "\nendstream";
    };
    for (int level = 0; level < levels; ++level) {
        const std::string content = level == 0 ? "BT /F1 12 Tf 72 700 Td (Same text) Tj ET"
                                               : repeated("q /X" + std::to_string(level - 1) + " Do Q\n", 10);
        objects.push_back(
            stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources, content));
    }
    objects.push_back(stream("", "q /X" + std::to_string(levels - 1) + " Do Q"));
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t index = 0; index < objects.size(); ++index) {
        offsets.push_back(out.size());
        out += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const size_t table = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char row[24];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        out += row;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(table) + "\n%%EOF\n";
}

TEST(DroppedDocuments, NamesComeFromTheFileName) {
    const auto doc = readDocument(fixture("Report.PDF")).doc;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->id, "Report.PDF");
    EXPECT_EQ(doc->title, "Report");
    EXPECT_EQ(doc->kind, "PDF");
    EXPECT_EQ(doc->text, "Refund policy: full refund before the first class.");
}

TEST(DroppedDocuments, EachFormatIsRead) {
    struct Case {
        std::string file;
        std::string text;
    };
    const std::vector<Case> cases{
        {"수강 안내.txt", "한빛수학학원 수강 안내\n수업은 주 3회, 90분입니다."},
        {"notes.md", "# 보강 규정\n\n- 병결은 토요일 오전에 보강합니다."},
        {"시간표.csv", "요일,시간,반\n월,16:00,중1 심화"},
        {"셔틀.docx", "셔틀버스는 오후 3시에\t출발합니다.\n둘째 줄\n셋째 줄"},
        {"할인.rtf", "형제 할인 10%\n\U0001F600 ok\tend"},
        {"legacy.doc", "Saved as doc\nsecond line"},
        {"page.html", "상담 안내\n상담은 평일 오후에 합니다.\n하나\n둘"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(textOf(each.file), each.text) << each.file;
    const auto kinds = readDocuments({fixture("셔틀.docx"), fixture("legacy.doc"), fixture("notes.md")}).docs;
    ASSERT_EQ(kinds.size(), 3U);
    EXPECT_EQ(kinds[0].kind, "DOCX");
    EXPECT_EQ(kinds[1].kind, "DOC");
    EXPECT_EQ(kinds[2].title, "notes");
}

// Each kind of file a Korean office drops, made here: read (the text) or left out (the reason).
TEST(DroppedDocuments, EachFileIsReadOrLeftOutWithItsReason) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string text;
        std::string reason;
    };
    const auto bytes = [](std::string contents) {
        return [contents](const fs::path& path) { quarntest::writeFile(path, contents); };
    };
    const auto copied = [](const std::string& name) {
        return [name](const fs::path& path) { fs::copy_file(fixture(name), path); };
    };
    // "수강료는 매월 5일까지 냅니다. 똠방" in CP949: "똠" is one of the syllables EUC-KR lacks.
    const std::string cp949 = "\xBC\xF6\xB0\xAD\xB7\xE1\xB4\xC2 \xB8\xC5\xBF\xF9 5\xC0\xCF\xB1\xEE\xC1\xF6 "
                              "\xB3\xC0\xB4\xCF\xB4\xD9. \x8C\x63\xB9\xE6";
    // Only syllables whose CP949 bytes are valid UTF-8.
    const std::string jing = encoded(
        "징짖짙짚 짜짝짠짢 짤짧짬 짭짯짰짱 째짹짼 쨀쨈쨉 2026\n찼창 찾채 책챈 챌챔 챕챗", "windows-949");
    // What UTF-8 holds beyond ASCII in English text are signs that CP949 would read as syllables.
    const std::string copyright =
        "© 2026 Hanbit Math Academy · All rights reserved\nTutoring ½ price, ±2 °C, 30 m²";
    const std::string korean = "수강료는 매월 5일까지 냅니다.";
    // Syllables CP949 adds to EUC-KR, a Korean text with more Hanja than Hangul.
    const std::string added =
        "취소됬다고 하셔서 다시 확인했는데 다 됬습니다\n김똘똘, 이햏햏, 박뷁, 최똠방, 정쌰";
    const std::string hanja = "제1조(목적) 本 規定은 受講料 返還에 관한 事項을 規定함을 目的으로 한다.\n"
                              "제2조(返還) 受講 開始 前에는 受講料 全額을 返還한다.";
    // Kanji whose EUC-JP bytes read as common Hangul syllables and Hanja in CP949: only the counts of
    // the characters each language uses most tell them apart.
    const std::string kanji =
        "東京都千代田区 山太郎\n大阪市北区 梅田一郎\n名古屋市中区 栄\n福岡県 博多\n会議室予約 "
        "営業長\n日本語文書 新聞記事\n確認 予定時間 場所 住 電話番号\n";
    const std::string locked = onePagePdf("BT /F1 24 Tf 72 700 Td (secret) Tj ET",
                                          "/Encrypt 6 0 R /ID [<0123456789abcdef0123456789abcdef> "
                                          "<0123456789abcdef0123456789abcdef>]",
                                          {"<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + repeated("5a", 32) +
                                           "> /U <" + repeated("a5", 32) + "> >>"});
    const std::vector<Case> cases{
        {"utf16le.txt", bytes(std::string("\xFF\xFE\x48\xC5\x55\xB1\x0A\x00\x31\x00", 10)), "안녕\n1", ""},
        {"utf16be.csv", bytes(std::string("\xFE\xFF\xC5\x48\xB1\x55\x00\x2C\x00\x32", 10)), "안녕,2", ""},
        {"안내.txt", bytes(cp949), "수강료는 매월 5일까지 냅니다. 똠방", ""},
        {"euc-kr.md", bytes("# \xB0\xA1\xB3\xAA\xB4\xD9"), "# 가나다", ""},
        // The whole CP949 code page: the syllables it adds to EUC-KR, and Hanja.
        {"취소.txt", bytes(encoded(added, "windows-949")), added, ""},
        {"규정.txt", bytes(encoded(hanja, "windows-949")), hanja, ""},
        {"utf8 with mark.txt", bytes("\xEF\xBB\xBF첫 줄"), "첫 줄", ""},
        // Bytes that are valid UTF-8 are UTF-8, though CP949 reads them too: signs between English words,
        // accents in them, CP949 of only the syllables whose bytes are valid UTF-8, Hangul saved as nonsense.
        {"copyright.txt", bytes(copyright), copyright, ""},
        {"menu.txt", bytes("café résumé £100, 50°C"), "café résumé £100, 50°C", ""},
        {"징.txt", bytes(jing), jing, ""},
        {"깨진 글.txt", bytes("귝귣궢궘궓궺궕궋궢귏궥갃"), "귝귣궢궘궓궺궕궋궢귏궥갃", ""},
        // Valid UTF-8 in any normalisation and of any Hangul letters, read composed.
        {"mac.txt", bytes(decomposed(korean)), korean, ""},
        {"카톡.txt", bytes("네 ㅋㅋㅋㅋ\nㅎㅎ 좋아요 ㅠㅠㅠ\nㅇㅇ"), "네 ㅋㅋㅋㅋ\nㅎㅎ 좋아요 ㅠㅠㅠ\nㅇㅇ",
         ""},
        // The same English in Latin-1 is no valid UTF-8 and no CP949.
        {"copyright latin1.txt", bytes(encoded(copyright, "ISO-8859-1")), "",
         std::string(Reason::unknownEncoding)},
        // Japanese, which Shift-JIS makes syllables outside KS X 1001 in CP949, EUC-JP letters standing alone
        // or kanji that ICU's detector knows for Japanese.
        {"회의.txt", bytes(encoded("よろしくおねがいします。ありがとうございました。", "Shift_JIS")), "",
         std::string(Reason::unknownEncoding)},
        {"회의 2.txt",
         bytes(encoded("会議は月曜日の午前十時からです。よろしくおねがいします。", "Shift_JIS")), "",
         std::string(Reason::unknownEncoding)},
        {"회의.csv", bytes(encoded("よろしくおねがいします。ありがとうございました。", "EUC-JP")), "",
         std::string(Reason::unknownEncoding)},
        {"주소록.txt", bytes(encoded(kanji, "EUC-JP")), "", std::string(Reason::unknownEncoding)},
        {"text.pdf", bytes(onePagePdf("BT /F1 24 Tf 72 700 Td (Refund policy) Tj ET")), "Refund policy", ""},
        // UTF-8 and CP949 in one file; a byte no Korean encoding has.
        {"mixed.txt", bytes("한빛수학학원 안내\n" + cp949), "", std::string(Reason::unknownEncoding)},
        {"broken.txt", copied("broken.txt"), "", std::string(Reason::unknownEncoding)},
        {"half surrogate.txt", bytes(std::string("\xFF\xFE\x3D\xD8\x41\x00", 6)), "",
         std::string(Reason::unknownEncoding)},
        {"scan.pdf", bytes(onePagePdf("0 0 1 rg 72 72 300 300 re f")), "", std::string(Reason::scannedPdf)},
        {"locked.pdf", bytes(locked), "", std::string(Reason::lockedPdf)},
        {"empty.pdf", bytes(""), "", std::string(Reason::empty)},
        {"damaged.pdf", bytes("%PDF-1.4\nnothing else"), "", std::string(Reason::damaged)},
        {"deep.html",
         bytes("<html><body>" + repeated("<div>", 100'000) + "글" + repeated("</div>", 100'000) +
               "</body></html>"),
         "", std::string(Reason::tooDeep)},
        {"deep.docx",
         [](const fs::path& path) {
             writeDocx(path, wordDocument(repeated("<w:p>", 100'000) + "<w:r><w:t>글</w:t></w:r>" +
                                          repeated("</w:p>", 100'000)));
         },
         "", std::string(Reason::tooDeep)},
        {"deep.rtf", bytes("{\\rtf1\\ansi " + repeated("{", 100'000) + "글" + repeated("}", 100'000) + "}"),
         "", std::string(Reason::tooDeep)},
        {"shallow.docx",
         [](const fs::path& path) {
             writeDocx(path, wordDocument("<w:p><w:r><w:t>한 줄</w:t></w:r></w:p>"));
         },
         "한 줄", ""},
        {"no body.docx", bytes("PK not really a zip"), "", std::string(Reason::damaged)},
        {"binary.doc", copied("binary.doc"), "", std::string(Reason::oldWord)},
        {"blank.md", copied("blank.md"), "", std::string(Reason::noText)},
        {"sheet.xlsx", copied("sheet.xlsx"), "", std::string(Reason::notAccepted)},
        {"a.markdown", bytes("읽지 않는 확장자"), "", std::string(Reason::notAccepted)},
        {"b.htm", bytes("읽지 않는 확장자"), "", std::string(Reason::notAccepted)},
        {"noext", bytes("읽지 않는 확장자"), "", std::string(Reason::notAccepted)},
        {"missing.txt", [](const fs::path&) {}, "", std::string(Reason::unopened) + "파일이나 폴더가 없다"},
    };
    quarntest::TempDir dir;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const fs::path path = dir / each.name;
        each.make(path);
        const auto reading = readDocument(path);
        if (each.reason.empty()) {
            ASSERT_TRUE(reading.doc) << reading.reason;
            EXPECT_EQ(reading.doc->text, each.text);
            EXPECT_EQ(reading.reason, "");
        } else {
            EXPECT_FALSE(reading.doc) << reading.doc->text;
            EXPECT_EQ(reading.reason, each.reason);
        }
    }
    EXPECT_TRUE(readDocuments({}).docs.empty());
}

// Valid UTF-8 is not yet text: zero bytes and other control characters mark a binary file.
TEST(DroppedDocuments, TextWithControlCharactersIsLeftOut) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "zeros.txt", std::string(1 << 20, '\0'));
    quarntest::writeFile(dir / "nul.md", std::string("제목\0본문", 13));
    quarntest::writeFile(dir / "bell.csv", "a,b\n\x07,c");
    quarntest::writeFile(dir / "delete.txt", "글\x7F자");
    quarntest::writeFile(dir / "c1.txt", "글\xC2\x85자");
    // The same after extraction: markup that spells control characters out.
    std::string nuls = "{\\rtf1\\ansi ";
    for (int index = 0; index < 100'000; ++index)
        nuls += "\\'00";
    quarntest::writeFile(dir / "nul.doc", nuls + "}");
    quarntest::writeFile(dir / "del.rtf", "{\\rtf1\\ansi 글\\'7f자}");
    std::string entities = "<html><body>";
    for (int index = 0; index < 10'000; ++index)
        entities += "&#1;&#2;&#x7f;&#0;";
    quarntest::writeFile(dir / "entities.html", entities + "</body></html>");
    quarntest::writeFile(dir / "c1.html", "<p>글&#x85;자</p>");
    for (const std::string name : {"zeros.txt", "nul.md", "bell.csv", "delete.txt", "c1.txt", "nul.doc",
                                   "del.rtf", "entities.html", "c1.html"}) {
        const auto reading = readDocument(dir / name);
        EXPECT_FALSE(reading.doc) << name;
        EXPECT_EQ(reading.reason, Reason::notText) << name;
    }
    // Tab and line breaks of both kinds are text.
    quarntest::writeFile(dir / "lines.txt", "가\t나\r\n다\n");
    ASSERT_TRUE(readDocument(dir / "lines.txt").doc);
    const auto drop = readDocuments({dir.path()});
    EXPECT_EQ(drop.docs.size(), 1U);
    EXPECT_EQ(drop.leftOut.size(), 9U);
}

TEST(DroppedDocuments, AFolderIsWalkedDeepWithHiddenFiles) {
    const auto docs = readDocuments({fixture("nested")}).docs;
    std::set<std::string> texts;
    for (const auto& doc : docs)
        texts.insert(doc.text);
    EXPECT_EQ(texts, (std::set<std::string>{"숨은 파일", "깊은 파일"}));
    for (const auto& doc : docs) {
        if (doc.text == "숨은 파일") {
            EXPECT_EQ(doc.id, ".hidden.md");
        }
    }
}

TEST(DroppedDocuments, TheWalkStopsAtTheCapCountingFolders) {
    quarntest::TempDir dir;
    for (int index = 0; index < 300; ++index)
        quarntest::writeFile(dir / ("files/" + std::to_string(index) + ".txt"),
                             "문서 " + std::to_string(index));
    fs::create_directories(dir / "files/sub");
    const auto listed = DocumentReader::entries({dir / "files"});
    EXPECT_EQ(listed.entries.size(), DocumentReader::entryLimit);
    EXPECT_EQ(listed.entries.size(), 200U);
    EXPECT_EQ(listed.cut, std::vector<fs::path>{dir / "files"});
    const auto drop = readDocuments({dir / "files"});
    const bool folderListed =
        std::any_of(listed.entries.begin(), listed.entries.end(),
                    [&](const DocumentReader::Entry& entry) { return entry.path == dir / "files/sub"; });
    EXPECT_EQ(drop.docs.size(), folderListed ? 199U : 200U);
    // The rest of the folder is not looked at, and the drop says so in the folder's name.
    EXPECT_EQ(drop.leftOut, (std::vector<vel::LeftOutFile>{{"files", std::string(Reason::pastLimit)}}));

    // Two folders: the first's entries come first; the second adds only what the cap leaves.
    quarntest::writeFile(dir / "small/one.txt", "하나");
    const auto both = DocumentReader::entries({dir / "small", dir / "files"});
    ASSERT_EQ(both.entries.size(), 200U);
    EXPECT_EQ(both.entries.front().path, dir / "small/one.txt");
    EXPECT_EQ(both.entries.front().name(), "one.txt");
    const auto filesFirst = DocumentReader::entries({dir / "files", dir / "small", dir / "small/one.txt"});
    EXPECT_EQ(filesFirst.entries.back().path.parent_path(), dir / "files");
    EXPECT_EQ(filesFirst.cut, (std::vector<fs::path>{dir / "files", dir / "small", dir / "small/one.txt"}));
    // A walk that ends at the cap exactly leaves nothing out.
    EXPECT_TRUE(DocumentReader::entries({dir / "small"}, 1).cut.empty());
}

TEST(DroppedDocuments, LongTextIsCutToFortyThousandCharacters) {
    quarntest::TempDir dir;
    std::string text = "  \n";
    // A family emoji is one character of many code points.
    for (int index = 0; index < 25'000; ++index)
        text += "가\U0001F468\u200D\U0001F469\u200D\U0001F467";
    text += "\n\n";
    quarntest::writeFile(dir / "long.txt", text);
    const auto doc = readDocument(dir / "long.txt").doc;
    ASSERT_TRUE(doc);
    std::string expected;
    for (int index = 0; index < 20'000; ++index)
        expected += "가\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(doc->text, expected);
    EXPECT_EQ(DocumentReader::trimmedAndCut(" \t가나다 \n", 2), "가나");
}

TEST(DroppedDocuments, ALargeTextFileIsReadOnlyToItsLimit) {
    quarntest::TempDir dir;
    // The limit falls inside a three-byte character: the cut goes back to the character's start.
    std::string text(DocumentReader::textByteLimit - 1, ' ');
    text += "가나다";
    quarntest::writeFile(dir / "big.txt", text);
    const auto doc = readDocument(dir / "big.txt");
    EXPECT_FALSE(doc.doc) << "only spaces fit in the limit";
    // The file has text, past the limit.
    EXPECT_EQ(doc.reason, Reason::unfinished);
    text.replace(0, 3, "시작");
    quarntest::writeFile(dir / "big.txt", text);
    const auto started = readDocument(dir / "big.txt").doc;
    ASSERT_TRUE(started);
    EXPECT_EQ(started->text, "시작");
}

TEST(DroppedDocuments, EntitiesAreNotExpanded) {
    const std::string text = textOf("entity.docx");
    EXPECT_EQ(text.find("LOL"), std::string::npos) << text;
    std::ifstream hostname("/etc/hostname");
    std::string host;
    std::getline(hostname, host);
    if (!host.empty()) {
        EXPECT_EQ(text.find(host), std::string::npos) << text;
    }
}

TEST(DroppedDocuments, MarkupNeverReachesTheNetwork) {
    httplib::Server server;
    std::atomic<int> requests{0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content("<!ENTITY x \"fetched\">", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Listening, so that a request made would reach it and be counted.
    EXPECT_TRUE(quarntest::eventually([&] { return server.is_running(); }));
    const std::string address = "http://127.0.0.1:" + std::to_string(port);

    quarntest::TempDir dir;
    quarntest::writeFile(dir / "remote.html", "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" \"" +
                                                  address + "/dtd\"><html><body><p>원격 그림</p><img src=\"" +
                                                  address + "/image.png\"><iframe src=\"" + address +
                                                  "/frame\"></iframe>"
                                                  "<link rel=\"stylesheet\" href=\"" +
                                                  address + "/style.css\"></body></html>");
    EXPECT_EQ(textOf((dir / "remote.html").string()), "원격 그림");
    EXPECT_EQ(readDocument(dir / "remote.html").doc->text, "원격 그림");
    server.stop();
    serving.join();
    EXPECT_EQ(requests.load(), 0);
}

TEST(DroppedDocuments, AZipBombStopsAtTheUnpackingCap) {
    // 100 MB of blanks between two paragraphs: the reader stops before the second.
    EXPECT_EQ(textOf("bomb.docx"), "앞부분");
}

TEST(DroppedDocuments, LoopsFifosAndDevicesAreLeftOut) {
    quarntest::TempDir dir;
    const fs::path root = dir / "drop";
    quarntest::writeFile(root / "real.txt", "진짜");
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink("/", root / "everything");
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "zero.txt");
    const auto listed = DocumentReader::entries({root});
    EXPECT_EQ(listed.entries.size(), 5U);
    const auto drop = readDocuments({root});
    ASSERT_EQ(drop.docs.size(), 1U);
    EXPECT_EQ(drop.docs.front().text, "진짜");
    // The link to the folder itself is a folder of the tree, walked where it is: not a file left out.
    EXPECT_EQ(leftOutLines(drop.leftOut),
              (std::set<std::string>{"everything: " + std::string(Reason::linkOut),
                                     "pipe.txt: " + std::string(Reason::notAFile),
                                     "zero.txt: " + std::string(Reason::linkOut)}));
    // A dropped symlink to a folder is that folder.
    EXPECT_EQ(readDocuments({root / "loop"}).docs.size(), 1U);
}

// A link inside a dropped folder is followed only while it stays in the folder; a link the presenter
// dropped is read wherever it leads, as they chose it.
void expectLinksToStayInside() {
    quarntest::TempDir dir;
    const fs::path root = dir / "drop";
    quarntest::writeFile(root / "real.txt", "안의 글");
    quarntest::writeFile(dir / "outside.txt", "밖의 글");
    fs::create_symlink("/etc/passwd", root / "passwd.md");
    fs::create_symlink("/etc/shadow", root / "shadow.txt");
    fs::create_symlink("../outside.txt", root / "up.txt");
    // Through a link to the folder itself and back up: out, though it reads as inside.
    fs::create_directory(root / "sub");
    fs::create_directory_symlink(".", root / "sub/here");
    fs::create_symlink("here/../../outside.txt", root / "sub/sneaky.txt");
    fs::create_symlink("real.txt", root / "same-folder.txt");
    fs::create_symlink("../real.txt", root / "sub/parent.txt");

    const auto drop = readDocuments({root});
    std::set<std::string> read;
    for (const auto& doc : drop.docs) {
        read.insert(doc.id);
        EXPECT_NE(doc.text, "밖의 글") << doc.id;
        EXPECT_EQ(doc.text, "안의 글") << doc.id;
    }
    EXPECT_EQ(read, (std::set<std::string>{"real.txt", "same-folder.txt", "sub/parent.txt"}));
    const std::string out = ": " + std::string(Reason::linkOut);
    EXPECT_EQ(leftOutLines(drop.leftOut), (std::set<std::string>{"passwd.md" + out, "shadow.txt" + out,
                                                                 "up.txt" + out, "sub/sneaky.txt" + out}));

    const auto chosen = readDocuments({root / "up.txt"});
    ASSERT_EQ(chosen.docs.size(), 1U);
    EXPECT_EQ(chosen.docs.front().text, "밖의 글");
    EXPECT_EQ(chosen.docs.front().id, "up.txt");
}

TEST(DroppedDocuments, NoLinkLeadsOutOfTheDroppedFolder) {
    expectLinksToStayInside();
}

// Two files of one name, in two subfolders or in two dropped folders, and two names that repair to the same
// text are two documents with two ids and two titles: the search keeps one hit per id, and the screen and
// the citations name them by title, which keeps its extension where the names would meet.
TEST(DroppedDocuments, EveryDocumentOfADropHasItsOwnId) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "drop/sub1/same.txt", "하나");
    quarntest::writeFile(dir / "drop/sub2/same.txt", "둘");
    quarntest::writeFile(dir / "drop/\xe9t\xe9.txt", "셋");
    quarntest::writeFile(dir / "drop/\xe8t\xe8.txt", "넷");
    quarntest::writeFile(dir / "a/same.md", "다섯");
    quarntest::writeFile(dir / "b/same.md", "여섯");

    const auto drop = readDocuments({dir / "drop", dir / "a", dir / "b"});
    ASSERT_EQ(drop.docs.size(), 6U);
    std::map<std::string, std::pair<std::string, std::string>> byText;
    std::set<std::string> ids;
    std::set<std::string> titles;
    for (const auto& doc : drop.docs) {
        byText[doc.text] = {doc.id, doc.title};
        ids.insert(doc.id);
        titles.insert(doc.title);
    }
    EXPECT_EQ(ids.size(), 6U);
    EXPECT_EQ(titles.size(), 6U);
    EXPECT_EQ(byText["하나"], (std::pair<std::string, std::string>{"sub1/same.txt", "sub1/same"}));
    EXPECT_EQ(byText["둘"], (std::pair<std::string, std::string>{"sub2/same.txt", "sub2/same"}));
    EXPECT_EQ(byText["다섯"], (std::pair<std::string, std::string>{"same.md", "same.md"}));
    EXPECT_EQ(byText["여섯"], (std::pair<std::string, std::string>{"same (2).md", "same (2).md"}));
    const std::set<std::pair<std::string, std::string>> repaired{byText["셋"], byText["넷"]};
    EXPECT_EQ(repaired, (std::set<std::pair<std::string, std::string>>{
                            {"\uFFFDt\uFFFD.txt", "\uFFFDt\uFFFD.txt"},
                            {"\uFFFDt\uFFFD (2).txt", "\uFFFDt\uFFFD (2).txt"}}));
}

// A name in another encoding (a USB stick's Latin-1) is shown and sent as valid UTF-8; its text is read.
TEST(DroppedDocuments, ANameThatIsNotUTF8IsRepaired) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "a.txt", "하나");
    quarntest::writeFile(dir / "b.txt", "둘");
    quarntest::writeFile(dir / "\xe9t\xe9.txt", "셋");
    const auto docs = readDocuments({dir.path()}).docs;
    ASSERT_EQ(docs.size(), 3U);
    const auto latin =
        std::find_if(docs.begin(), docs.end(), [](const auto& doc) { return doc.text == "셋"; });
    ASSERT_NE(latin, docs.end());
    EXPECT_EQ(latin->title, "\uFFFDt\uFFFD");
    EXPECT_EQ(latin->id, "\uFFFDt\uFFFD.txt");
}

// Names saved composed and decomposed are one name; where names meet but for their extension the cards and
// the citations ("[1] 안내문.md (MD)") show the extension; a name no other meets keeps its plain title.
TEST(DroppedDocuments, NamesAreComparedComposedAndTitlesKeepTheirExtensionWhereNamesMeet) {
    quarntest::TempDir dir;
    // "안내문" decomposed into its letters, as some systems save names.
    const std::string decomposed = "\u110B\u1161\u11AB\u1102\u1162\u1106\u116E\u11AB";
    quarntest::writeFile(dir / "drop/안내문.txt", "하나");
    quarntest::writeFile(dir / ("drop/" + decomposed + ".txt"), "둘");
    quarntest::writeFile(dir / "drop/안내문.md", "셋");
    writeDocx(dir / "drop/안내문.docx", wordDocument("<w:p><w:r><w:t>넷</w:t></w:r></w:p>"));
    quarntest::writeFile(dir / "drop/안내문.pdf", onePagePdf("BT /F1 24 Tf 72 700 Td (Five) Tj ET"));
    quarntest::writeFile(dir / "drop/시간표.csv", "여섯");

    const auto drop = readDocuments({dir / "drop"});
    ASSERT_EQ(drop.docs.size(), 6U);
    std::map<std::string, std::pair<std::string, std::string>> byText;
    std::set<std::string> citations;
    for (const auto& doc : drop.docs) {
        byText[doc.text] = {doc.id, doc.title};
        citations.insert(doc.title + " (" + doc.kind + ")");
    }
    using Named = std::pair<std::string, std::string>;
    EXPECT_EQ((std::set<Named>{byText["하나"], byText["둘"]}),
              (std::set<Named>{{"안내문.txt", "안내문.txt"}, {"안내문 (2).txt", "안내문 (2).txt"}}));
    EXPECT_EQ(byText["셋"], (Named{"안내문.md", "안내문.md"}));
    EXPECT_EQ(byText["넷"], (Named{"안내문.docx", "안내문.docx"}));
    EXPECT_EQ(byText["Five"], (Named{"안내문.pdf", "안내문.pdf"}));
    EXPECT_EQ(byText["여섯"], (Named{"시간표.csv", "시간표"}));
    EXPECT_EQ(citations.size(), 6U);
    // Alone, the decomposed name is the composed one.
    const auto alone = readDocument(dir / ("drop/" + decomposed + ".txt")).doc;
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->id, "안내문.txt");
    EXPECT_EQ(alone->title, "안내문");
}

// Runs `read` on a thread of its own without the capabilities that let root past file permissions, so that a
// folder without permissions cannot be entered whoever runs the test.
template <typename Read> auto withoutPermissionOverride(Read read) {
    decltype(read()) result;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ::syscall(SYS_capget, &header, data);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[capability / 32].effective &= ~(1U << (capability % 32));
        ::syscall(SYS_capset, &header, data);
        result = read();
    }).join();
    return result;
}

// Every entry a drop leaves out is named, on one line, with the reason that is true of it, in Korean.
TEST(DroppedDocuments, EveryEntryLeftOutIsNamedWithItsTrueReason) {
    quarntest::TempDir dir;
    const fs::path root = dir / "drop";
    fs::create_directories(root);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    std::string cutDocx;
    {
        quarntest::TempDir whole;
        std::string paragraphs;
        for (int index = 0; index < 300; ++index)
            paragraphs += "<w:p><w:r><w:t>수강 안내 " + std::to_string(index) + "번째 줄</w:t></w:r></w:p>";
        writeDocx(whole / "whole.docx", wordDocument(paragraphs));
        const std::string bytes = quarntest::readFile(whole / "whole.docx");
        cutDocx = bytes.substr(0, bytes.size() / 2);
    }
    const std::vector<Case> cases{
        {"잠긴 폴더",
         [](const fs::path& path) {
             quarntest::writeFile(path / "안의 글.txt", "안");
             ::chmod(path.c_str(), 0);
         },
         std::string(Reason::unopenedFolder) + "권한이 없다"},
        {"소켓.txt", [](const fs::path& path) { quarntest::makeSocketFile(path); },
         std::string(Reason::notAFile)},
        {"파이프.txt", [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); },
         std::string(Reason::notAFile)},
        // Its one paragraph stands after 65 MB of comments, past what is unpacked of a body.
        {"큰 본문.docx",
         [](const fs::path& path) {
             writeDocx(path, wordDocument(repeated("<!--" + std::string(1 << 20, 'x') + "-->", 65) +
                                          "<w:p><w:r><w:t>뒤쪽</w:t></w:r></w:p>"));
         },
         std::string(Reason::unfinished)},
        {"잘린.docx", [&](const fs::path& path) { quarntest::writeFile(path, cutDocx); },
         std::string(Reason::broken)},
        // Its page tree names a page that is not there.
        {"깨진 쪽.pdf",
         [](const fs::path& path) {
             std::string pdf = onePagePdf("BT /F1 24 Tf 72 700 Td (Refund policy) Tj ET");
             const size_t kids = pdf.find("/Kids [3 0 R]");
             ASSERT_NE(kids, std::string::npos);
             pdf.replace(kids, 13, "/Kids [9 0 R]");
             quarntest::writeFile(path, pdf);
         },
         std::string(Reason::broken)},
        {"줄\n바꿈.xlsx", [](const fs::path& path) { quarntest::writeFile(path, "PK"); },
         std::string(Reason::notAccepted)},
    };
    std::set<std::string> expected;
    for (const auto& each : cases) {
        each.make(root / each.name);
        std::string shown = each.name;
        if (const size_t line = shown.find('\n'); line != std::string::npos) shown.replace(line, 1, "\\n");
        expected.insert(shown + ": " + each.reason);
    }
    // A file with text whose name holds a line break is read, under that name on one line.
    quarntest::writeFile(root / "새\n안내.txt", "새 안내");
    // The premise: the folder cannot be entered from where the drop is read.
    ASSERT_FALSE(withoutPermissionOverride([&] {
        const int folder = ::open((root / "잠긴 폴더").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) ::close(folder);
        return folder >= 0;
    }));

    const auto drop = withoutPermissionOverride([&] { return readDocuments({root}); });
    ::chmod((root / "잠긴 폴더").c_str(), 0700);
    EXPECT_EQ(leftOutLines(drop.leftOut), expected);
    ASSERT_EQ(drop.docs.size(), 1U);
    EXPECT_EQ(drop.docs.front().id, "새\\n안내.txt");
    EXPECT_EQ(drop.docs.front().title, "새\\n안내");
}

// A synced folder changing under the drop: a subfolder is swapped for a link out of the dropped folder, and
// back, over and over while the drop is read, until files the walk found in the folder were reached through
// the link. Nothing outside is read, nor even listed.
void expectNothingOutsideWhileAFolderIsSwapped() {
    quarntest::TempDir dir;
    const fs::path root = dir / "drop";
    for (int index = 0; index < 40; ++index)
        quarntest::writeFile(root / ("반/안내 " + std::to_string(index) + ".txt"), "안의 글");
    for (int index = 0; index < 40; ++index)
        quarntest::writeFile(dir / ("outside/안내 " + std::to_string(index) + ".txt"), "밖의 글");
    quarntest::writeFile(dir / "outside/비밀.txt", "밖의 비밀");
    fs::create_directories(dir / "aside");
    std::atomic<bool> done{false};
    std::thread swapping([&] {
        std::error_code ignored;
        for (int round = 0; !done; ++round) {
            fs::rename(root / "반", dir / "aside/반", ignored);
            // By the full path, or going up from inside.
            if (round % 2 == 0) {
                fs::create_directory_symlink(dir / "outside", root / "반", ignored);
            } else {
                fs::create_directory_symlink("../outside", root / "반", ignored);
            }
            fs::remove(root / "반", ignored);
            fs::rename(dir / "aside/반", root / "반", ignored);
        }
    });
    int reads = 0;
    // Files listed in the folder that were then met through the link.
    int caught = 0;
    const bool raced = quarntest::eventually([&] {
        const auto drop = readDocuments({root});
        ++reads;
        for (const auto& doc : drop.docs)
            EXPECT_EQ(doc.text, "안의 글") << doc.id;
        for (const auto& file : drop.leftOut) {
            EXPECT_EQ(file.name.find("비밀"), std::string::npos) << file.name;
            if (file.name.starts_with("반/") && file.reason == Reason::linkOut) ++caught;
        }
        return caught > 0;
    });
    done = true;
    swapping.join();
    EXPECT_TRUE(raced) << reads << " reads";
}

TEST(DroppedDocuments, AFolderSwappedForALinkOutWhileADropIsReadLeadsNowhereOutside) {
    expectNothingOutsideWhileAFolderIsSwapped();
}

// A one-page PDF of a few kilobytes that draws the same text ten billion times would hold poppler for hours
// and gigabytes: its reading ends at the reader's bound of time or memory, and the file is left out saying
// which.
TEST(DroppedDocuments, APdfThatWouldHoldTheReaderEndsAtItsBound) {
    quarntest::TempDir dir;
    const std::string pdf = repeatingPdf(10);
    ASSERT_LT(pdf.size(), 8U * 1024);
    quarntest::writeFile(dir / "반복.pdf", pdf);
    const auto reading = readDocument(dir / "반복.pdf");
    EXPECT_FALSE(reading.doc);
    const std::set<std::string> bounds{std::string(Reason::tooSlow), std::string(Reason::unfinished)};
    EXPECT_TRUE(bounds.contains(reading.reason)) << reading.reason;
}

// The pages of address space a process holds, 0 once it is gone.
std::uint64_t addressSpacePages(pid_t process) {
    std::ifstream statm("/proc/" + std::to_string(process) + "/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages;
}

// Runs the program that reads a PDF's text on the PDF at `path`, with at most `kilobytes` of address space
// when given; its exit status. `running` is told its process once it has started.
int runPdfProgram(const fs::path& path, std::optional<std::uint64_t> kilobytes,
                  const std::function<void(const std::shared_ptr<quarn::Subprocess>&)>& running = {}) {
    const int pdf = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(pdf, 0);
    auto ended = std::make_shared<std::promise<int>>();
    quarn::LaunchRequest request{.executable = dravik::PdfPages::program(), .inputFile = pdf};
    if (kilobytes) {
        request.arguments = {"-c", "ulimit -v \"$1\" && exec \"$2\"", "sh", std::to_string(*kilobytes),
                             dravik::PdfPages::program().string()};
        request.executable = "/bin/sh";
    }
    auto process = quarn::Subprocess::launch(
        request, {.onOutput = {}, .onExit = [ended](int status) { ended->set_value(status); }});
    if (running) running(process);
    const int status = ended->get_future().get();
    ::close(pdf);
    return status;
}

// The program that reads a PDF's text allows itself a bounded address space: a PDF that makes poppler take
// more ends it with its memory status, which the reader names "너무 커서 끝까지 읽지 않았어요". The bound is
// set here below the program's own, a little above what it holds once it reads, so that memory runs out
// before the reader's time would.
TEST(DroppedDocuments, APdfThatTakesTooMuchMemoryEndsTheProgramReadingIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is address space beyond any such bound";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory is address space beyond any such bound";
#endif
#endif
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "반복.pdf", repeatingPdf(10));
    // What the program holds once it reads: measured as it runs without a bound of ours, once poppler is
    // loaded and the address space grows past what it took for that.
    std::uint64_t reading = 0;
    runPdfProgram(dir / "반복.pdf", std::nullopt, [&](const std::shared_ptr<quarn::Subprocess>& process) {
        const std::string maps = "/proc/" + std::to_string(process->pid()) + "/maps";
        std::uint64_t loaded = 0;
        EXPECT_TRUE(quarntest::eventually([&] {
            if (loaded == 0) {
                if (quarntest::readFile(maps).find("libpoppler.so") == std::string::npos) return false;
                loaded = addressSpacePages(process->pid());
            }
            reading = addressSpacePages(process->pid());
            return reading > loaded;
        }));
        process->terminate(std::chrono::seconds(0));
    });
    ASSERT_GT(reading, 0U);
    const auto pageKilobytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    EXPECT_EQ(runPdfProgram(dir / "반복.pdf", reading * pageKilobytes + 32 * 1024),
              dravik::PdfTextProgram::memoryExit);
}

// The child of this process running `name`, 0 when there is none.
pid_t childRunning(const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (stat.substr(open + 1, close - open - 1) == name && parent == ::getpid()) return std::stoi(pid);
    }
    return 0;
}

// A drop given up on ("샘플로 돌아가기") ends its reading, in the task that read it: the program reading a
// PDF is ended with it, not left to run on.
TEST(DroppedDocuments, ADropGivenUpOnEndsThePdfReadingUnderWay) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "drop/반복.pdf", repeatingPdf(10));
    auto task = quarn::Task<vel::DocumentDrop>::run([&] { return readDocuments({dir / "drop"}); });
    pid_t reading = 0;
    ASSERT_TRUE(quarntest::eventually([&] { return (reading = childRunning("dravik-pdf-text")) != 0; }));
    task.cancel();
    std::string outcome = "read to its end";
    try {
        task.get(quarn::CancelToken::never());
    } catch (const quarn::CancellationError&) {
        outcome = "given up";
    }
    EXPECT_EQ(outcome, "given up");
    // Ended and reaped by the time the reading returned.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(reading)));
}

// Runs `body` on a thread whose calls of openat2 fail as on a kernel without it (before Linux 5.6).
void withoutOpenat2(const std::function<void()>& body) {
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
        // The premise: openat2 is gone for this thread.
        open_how how{};
        ASSERT_EQ(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how), -1);
        ASSERT_EQ(errno, ENOSYS);
        body();
    }).join();
}

// Where the kernel has no openat2, every file is reached one component at a time, never following a link
// itself: links inside are still followed while they stay inside, and nothing outside is reached.
TEST(DroppedDocuments, WithoutOpenat2LinksAreFollowedOnlyInsideComponentByComponent) {
    withoutOpenat2([] {
        expectLinksToStayInside();
        expectNothingOutsideWhileAFolderIsSwapped();
    });
}

} // namespace
