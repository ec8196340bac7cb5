#include "VelCore/Rag/DocumentDrop.h"

#include <algorithm>
#include <set>
#include <string_view>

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
    std::set<std::string> taken;
    for (const auto& doc : held)
        taken.insert(doc.id);
    for (auto& doc : added) {
        if (taken.insert(doc.id).second) continue;
        size_t counter = 2;
        while (taken.contains(countedId(doc.id, counter)))
            ++counter;
        doc.id = countedId(doc.id, counter);
        doc.title += " (" + std::to_string(counter) + ")";
        taken.insert(doc.id);
    }
    return added;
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
