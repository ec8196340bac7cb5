#include "VelCore/Rag/DocumentDrop.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "QuarnSupport/Unicode.h"

namespace vel {

namespace {

// Where a counter goes in `id`: before the extension of its last part; a leading dot starts no extension
// (".hidden").
size_t counterPlace(const std::string& id) {
    const size_t slash = id.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = id.rfind('.');
    return dot == std::string::npos || dot <= nameStart ? id.size() : dot;
}

// "보고서.txt" with counter 2 is "보고서 (2).txt".
std::string countedId(const std::string& id, size_t counter) {
    const size_t place = counterPlace(id);
    return id.substr(0, place) + " (" + std::to_string(counter) + ")" + id.substr(place);
}

} // namespace

std::vector<Corpus::Doc> withDistinctIds(std::vector<Corpus::Doc> added,
                                         const std::vector<Corpus::Doc>& held) {
    // Ids are compared as people read them: a name saved decomposed (NFD) is the same name.
    std::set<std::string> taken;
    for (const auto& doc : held)
        taken.insert(quarn::Unicode::nfc(doc.id));
    for (auto& doc : added) {
        if (taken.insert(quarn::Unicode::nfc(doc.id)).second) continue;
        size_t counter = 2;
        while (taken.contains(quarn::Unicode::nfc(countedId(doc.id, counter))))
            ++counter;
        doc.id = countedId(doc.id, counter);
        doc.title += " (" + std::to_string(counter) + ")";
        taken.insert(quarn::Unicode::nfc(doc.id));
    }
    return added;
}

std::vector<Corpus::Doc> withDistinctTitles(std::vector<Corpus::Doc> docs) {
    // The title as people read it, without the counter its id was given.
    const auto named = [](const Corpus::Doc& doc) {
        const std::string title = quarn::Unicode::nfc(doc.title);
        const size_t open = title.rfind(" (");
        if (open == std::string::npos || !title.ends_with(')')) return title;
        const std::string counter = title.substr(open);
        const bool digits = counter.size() > 3 && std::all_of(counter.begin() + 2, counter.end() - 1,
                                                              [](char c) { return c >= '0' && c <= '9'; });
        const bool counted = digits && doc.id.substr(0, counterPlace(doc.id)).ends_with(counter);
        return counted ? title.substr(0, open) : title;
    };
    std::map<std::string, size_t> sharing;
    for (const auto& doc : docs)
        ++sharing[named(doc)];
    for (auto& doc : docs) {
        if (sharing[named(doc)] > 1) doc.title = doc.id;
    }
    // A title kept may still meet one that became an id ("x.md" titled so as the stem of "x.md.txt"): ids
    // differ, so titling both by their ids ends it.
    for (bool changed = true; changed;) {
        changed = false;
        std::map<std::string, size_t> titles;
        for (const auto& doc : docs)
            ++titles[quarn::Unicode::nfc(doc.title)];
        for (auto& doc : docs) {
            if (titles[quarn::Unicode::nfc(doc.title)] < 2 || doc.title == doc.id) continue;
            doc.title = doc.id;
            changed = true;
        }
    }
    return docs;
}

bool isSameDocument(const Corpus::Doc& held, const Corpus::Doc& added) {
    if (held.text != added.text) return false;
    if (held.id == added.id) return true;
    const size_t place = counterPlace(added.id);
    const std::string before = added.id.substr(0, place) + " (";
    const std::string after = ")" + added.id.substr(place);
    if (held.id.size() <= before.size() + after.size() || !held.id.starts_with(before) ||
        !held.id.ends_with(after))
        return false;
    const std::string_view counter(held.id.data() + before.size(),
                                   held.id.size() - before.size() - after.size());
    return std::all_of(counter.begin(), counter.end(),
                       [](char digit) { return digit >= '0' && digit <= '9'; });
}

} // namespace vel
