/*
 * Follows a link by names alone: components still to walk wait in a queue, those already resolved
 * form a stack, and a link met on the way is replaced by its target's components at the front of
 * the queue. What counts as a link comes from the caller's lookup.
 */
#include "QuarnSupport/ContainedLink.h"

#include <deque>
#include <vector>

namespace quarn {

namespace {

constexpr int kMaxLinkHops = 40;

// Keeps empty parts, so "a//b" gives "a", "" and "b"; the callers skip them.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string joinedComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) {
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

} // namespace

bool linkStaysInside(std::string_view linkPath, std::string_view target, const LinkLookup& lookup) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> place;
    for (auto& component : pathComponents(linkPath)) {
        if (component.empty() || component == ".") continue;
        if (component == "..") return false;
        place.push_back(std::move(component));
    }
    if (place.empty()) return false;
    // A relative target starts from the directory holding the link, so the link's own name is
    // dropped.
    place.pop_back();

    auto pending = pathComponents(target);
    std::deque<std::string> queue(pending.begin(), pending.end());
    int hops = 0;
    while (!queue.empty()) {
        std::string component = std::move(queue.front());
        queue.pop_front();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (place.empty()) return false;
            place.pop_back();
            continue;
        }
        place.push_back(std::move(component));
        auto next = lookup(joinedComponents(place));
        if (!next) continue;
        // The hop count ends loops such as "a -> a".
        if (++hops > kMaxLinkHops || next->empty() || next->front() == '/') return false;
        // With "c -> ." and the target "c/..", "c" is popped and "." queued before "..", which
        // then finds the stack empty and is refused.
        place.pop_back();
        auto inner = pathComponents(*next);
        queue.insert(queue.begin(), inner.begin(), inner.end());
    }
    return true;
}

} // namespace quarn
