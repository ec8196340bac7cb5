// Reading the presenter's dropped files and folders into documents: one fixture per format, the walk and
// its cap, the character cut, and hostile files (entities, remote images, a zip bomb, loops, FIFOs).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <httplib.h>

#include "Dravik/Model/App/DocumentReader.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dravik::readDocument;
using dravik::readDocuments;
namespace DocumentReader = dravik::DocumentReader;

fs::path fixture(const std::string& name) {
    return fs::path(QUARN_SOURCE_DIR) / "tests/Dravik/Screens/dropped-documents/fixtures" / name;
}

std::string textOf(const std::string& name) {
    const auto doc = readDocument(fixture(name));
    return doc ? doc->text : std::string("<nothing>");
}

TEST(DroppedDocuments, NamesComeFromTheFileName) {
    const auto doc = readDocument(fixture("Report.PDF"));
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
    const auto kinds = readDocuments({fixture("셔틀.docx"), fixture("legacy.doc"), fixture("notes.md")});
    ASSERT_EQ(kinds.size(), 3U);
    EXPECT_EQ(kinds[0].kind, "DOCX");
    EXPECT_EQ(kinds[1].kind, "DOC");
    EXPECT_EQ(kinds[2].title, "notes");
}

TEST(DroppedDocuments, UnreadableFilesAreLeftOut) {
    for (const std::string name :
         {"broken.txt", "utf16.txt", "blank.md", "sheet.xlsx", "scan.pdf", "binary.doc", "missing.txt"})
        EXPECT_FALSE(readDocument(fixture(name))) << name;
    quarntest::TempDir dir;
    for (const std::string name : {"a.markdown", "b.htm", "c.pages", "noext"})
        quarntest::writeFile(dir / name, "읽지 않는 확장자");
    EXPECT_TRUE(readDocuments({dir.path()}).empty());
    EXPECT_TRUE(readDocuments({}).empty());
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
                                   "del.rtf", "entities.html", "c1.html"})
        EXPECT_FALSE(readDocument(dir / name)) << name;
    // Tab and line breaks of both kinds are text.
    quarntest::writeFile(dir / "lines.txt", "가\t나\r\n다\n");
    ASSERT_TRUE(readDocument(dir / "lines.txt"));
    EXPECT_EQ(readDocuments({dir.path()}).size(), 1U);
}

TEST(DroppedDocuments, AFolderIsWalkedDeepWithHiddenFiles) {
    const auto docs = readDocuments({fixture("nested")});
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
    EXPECT_EQ(listed.size(), DocumentReader::entryLimit);
    EXPECT_EQ(listed.size(), 200U);
    const auto docs = readDocuments({dir / "files"});
    const bool folderListed = std::find(listed.begin(), listed.end(), dir / "files/sub") != listed.end();
    EXPECT_EQ(docs.size(), folderListed ? 199U : 200U);

    // Two folders: the first's entries come first; the second adds only what the cap leaves.
    quarntest::writeFile(dir / "small/one.txt", "하나");
    const auto both = DocumentReader::entries({dir / "small", dir / "files"});
    ASSERT_EQ(both.size(), 200U);
    EXPECT_EQ(both.front(), dir / "small/one.txt");
    EXPECT_EQ(DocumentReader::entries({dir / "files", dir / "small"}).back().parent_path(), dir / "files");
}

TEST(DroppedDocuments, LongTextIsCutToFortyThousandCharacters) {
    quarntest::TempDir dir;
    std::string text = "  \n";
    // A family emoji is one character of many code points.
    for (int index = 0; index < 25'000; ++index)
        text += "가\U0001F468\u200D\U0001F469\u200D\U0001F467";
    text += "\n\n";
    quarntest::writeFile(dir / "long.txt", text);
    const auto doc = readDocument(dir / "long.txt");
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
    EXPECT_FALSE(doc) << "only spaces fit in the limit";
    text.replace(0, 3, "시작");
    quarntest::writeFile(dir / "big.txt", text);
    const auto started = readDocument(dir / "big.txt");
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
    EXPECT_EQ(readDocument(dir / "remote.html")->text, "원격 그림");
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
    EXPECT_EQ(listed.size(), 5U);
    const auto docs = readDocuments({root});
    ASSERT_EQ(docs.size(), 1U);
    EXPECT_EQ(docs.front().text, "진짜");
    // A dropped symlink to a folder is that folder.
    EXPECT_EQ(readDocuments({root / "loop"}).size(), 1U);
}

TEST(DroppedDocuments, TheSameNameInTwoFoldersGivesTwoDocuments) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "a/same.md", "하나");
    quarntest::writeFile(dir / "b/same.md", "둘");
    const auto docs = readDocuments({dir / "a", dir / "b"});
    ASSERT_EQ(docs.size(), 2U);
    EXPECT_EQ(docs[0].id, docs[1].id);
    EXPECT_EQ(docs[0].text, "하나");
    EXPECT_EQ(docs[1].text, "둘");
}

// A name in another encoding (a USB stick's Latin-1) is shown and sent as valid UTF-8; its text is read.
TEST(DroppedDocuments, ANameThatIsNotUTF8IsRepaired) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "a.txt", "하나");
    quarntest::writeFile(dir / "b.txt", "둘");
    quarntest::writeFile(dir / "\xe9t\xe9.txt", "셋");
    const auto docs = readDocuments({dir.path()});
    ASSERT_EQ(docs.size(), 3U);
    const auto latin = std::find_if(docs.begin(), docs.end(), [](const auto& doc) { return doc.text == "셋"; });
    ASSERT_NE(latin, docs.end());
    EXPECT_EQ(latin->title, "\uFFFDt\uFFFD");
    EXPECT_EQ(latin->id, "\uFFFDt\uFFFD.txt");
}

} // namespace
