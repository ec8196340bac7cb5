// The names of a drop's documents: ids compared as people read them, titles told apart where they meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelCore/Rag/DocumentDrop.h"

namespace {

using vel::Corpus;

// "안내문" decomposed into its letters, as some systems save names.
const std::string decomposedName = "\u110B\u1161\u11AB\u1102\u1162\u1106\u116E\u11AB";

Corpus::Doc dropped(const std::string& id, const std::string& title) {
    return {id, title, "TXT", id};
}

std::vector<std::string> titlesOf(const std::vector<Corpus::Doc>& docs) {
    std::vector<std::string> titles;
    for (const auto& doc : docs)
        titles.push_back(doc.title);
    return titles;
}

std::vector<std::string> idsOf(const std::vector<Corpus::Doc>& docs) {
    std::vector<std::string> ids;
    for (const auto& doc : docs)
        ids.push_back(doc.id);
    return ids;
}

TEST(DocumentDrop, IdsAreComparedAsPeopleReadThem) {
    const auto docs =
        vel::withDistinctIds({dropped("안내문.txt", "안내문"), dropped(decomposedName + ".txt", "안내문")});
    EXPECT_EQ(idsOf(docs), (std::vector<std::string>{"안내문.txt", decomposedName + " (2).txt"}));
    // Against the documents already held too.
    const auto added =
        vel::withDistinctIds({dropped(decomposedName + ".md", "안내문")}, {dropped("안내문.md", "안내문")});
    EXPECT_EQ(idsOf(added), (std::vector<std::string>{decomposedName + " (2).md"}));
}

TEST(DocumentDrop, TitlesThatMeetKeepTheirExtension) {
    struct Row {
        std::vector<Corpus::Doc> docs;
        std::vector<std::string> titles;
    };
    const std::vector<Row> rows{
        // Names that meet nowhere keep their plain titles.
        {{dropped("a.txt", "a"), dropped("b.md", "b"), dropped("sub/a.txt", "sub/a")}, {"a", "b", "sub/a"}},
        // One stem, two kinds.
        {{dropped("안내문.docx", "안내문"), dropped("안내문.pdf", "안내문")}, {"안내문.docx", "안내문.pdf"}},
        // A counter withDistinctIds gave does not tell a name apart: the extension does.
        {{dropped("안내문.txt", "안내문"), dropped("안내문 (2).txt", "안내문 (2)"),
          dropped("안내문.md", "안내문")},
         {"안내문.txt", "안내문 (2).txt", "안내문.md"}},
        // Composed and decomposed titles are one title.
        {{dropped("안내문.txt", "안내문"), dropped("안내문.md", decomposedName)},
         {"안내문.txt", "안내문.md"}},
        // A title kept that meets one that became an id is titled by its id as well.
        {{dropped("x.md.txt", "x.md"), dropped("x.md", "x"), dropped("x.txt", "x")},
         {"x.md.txt", "x.md", "x.txt"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(titlesOf(vel::withDistinctTitles(row.docs)), row.titles) << row.titles.front();
}

} // namespace
