#pragma once

#include <string>
#include <vector>

#include "VelCore/Catalog/Corpus.h"

namespace vel {

// A dropped file that was not read, and why.
struct LeftOutFile {
    // Where it was in the drop, as shown: its path below the dropped folder, or its name (a dropped folder's
    // when the walk stopped in it).
    std::string name{};
    std::string reason{};

    bool operator==(const LeftOutFile&) const = default;
};

// What reading the presenter's dropped files and folders gave.
struct DocumentDrop {
    // In the order of the walk, each id given once.
    std::vector<Corpus::Doc> docs{};
    // Every file that was looked at and not read, and what the walk's cap kept it from looking at.
    std::vector<LeftOutFile> leftOut{};

    bool operator==(const DocumentDrop&) const = default;
};

// `added` with every id that `held` or an earlier document of `added` already has, compared as people read
// them (NFC), given the first free counter before its extension ("같은 (2).txt"), and the title the same
// counter ("같은 (2)"): the search keeps one hit per id, and the screen and the citations tell the documents
// apart by title (withDistinctTitles).
std::vector<Corpus::Doc> withDistinctIds(std::vector<Corpus::Doc> added,
                                         const std::vector<Corpus::Doc>& held = {});
// `docs` with every title another of them shares, as people read them (NFC) or but for a counter
// withDistinctIds gave ("안내문", "안내문 (2)"), replaced by the document's id, which keeps its extension:
// "안내문.txt", "안내문 (2).txt" and "안내문.md" beside one another, "안내문.docx" beside "안내문.pdf".
std::vector<Corpus::Doc> withDistinctTitles(std::vector<Corpus::Doc> docs);
// Whether `added` is `held` dropped again: the same text under the same id, or under the id withDistinctIds
// made of it.
bool isSameDocument(const Corpus::Doc& held, const Corpus::Doc& added);

} // namespace vel
