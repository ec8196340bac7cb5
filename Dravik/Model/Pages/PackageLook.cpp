/*
 * Derives what the home and package pages draw from scenario readiness, promises, source addresses
 * and requirement states. Readiness drives most of it: a blocked scenario is left out of the
 * buttons and queues and cannot hold up a promise, while one still to be prepared counts as able
 * to run. The functions work from their arguments alone, except for the details option, which
 * keeps one process-wide flag.
 */
#include "Dravik/Model/Pages/PackageLook.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "QuarnSupport/Format.h"

namespace dravik {

vel::ScenarioReadiness readinessWithoutSession() {
    return vel::ScenarioReadiness::blocked("세션 없음");
}

std::string readyCountText(long long ready, long long total) {
    // Two 64-bit numbers of up to 20 characters each, the slash and the terminator need 42 bytes,
    // so the text is never cut.
    char text[64];
    std::snprintf(text, sizeof text, "%lld/%lld", ready, total);
    return std::string(text) + " 준비됨";
}

PackageActions
packageActions(const std::vector<std::pair<std::string, vel::ScenarioReadiness>>& readinesses) {
    PackageActions actions;
    // With a ready, b needing preparation and c blocked, showQueue is {a}, preparable is {a, b}
    // and allReady is false. With only c, allReady keeps its initial true and both lists stay
    // empty.
    for (const auto& [id, readiness] : readinesses) {
        if (readiness.isReady()) {
            actions.showQueue.push_back(id);
            actions.preparable.push_back(id);
        } else if (readiness.kind != vel::ScenarioReadiness::Kind::blocked) {
            // What cannot run here is never to prepare: it neither waits nor is offered.
            actions.allReady = false;
            actions.preparable.push_back(id);
        }
    }
    actions.prepareTitle = actions.allReady ? "모두 준비됨" : "패키지 전체 준비";
    actions.prepareSymbol = actions.allReady ? "checkmark.circle" : "arrow.down.circle";
    // Follows the queue and not allReady: one ready scenario is enough, and an empty or wholly
    // blocked package reads as all ready yet has nothing to show.
    actions.demoEnabled = !actions.showQueue.empty();
    return actions;
}

std::vector<PromiseLook>
promiseLooks(const vel::VelPackage& package,
             const std::vector<std::pair<std::string, vel::ScenarioReadiness>>& readinesses) {
    // An id that is missing from the readinesses counts as unable to run, just like a blocked one.
    auto runs = [&](const std::string& id) {
        return std::any_of(readinesses.begin(), readinesses.end(), [&](const auto& entry) {
            return entry.first == id && entry.second.kind != vel::ScenarioReadiness::Kind::blocked;
        });
    };
    std::vector<PromiseLook> looks;
    for (const auto& promise : package.promises) {
        PromiseLook look{promise};
        // A promise without an entry in the map, or a package without the map, stays available. An
        // entry with an empty list becomes unavailable, because none_of is true for an empty
        // range.
        if (package.promiseScenarios) {
            if (auto found = package.promiseScenarios->find(promise);
                found != package.promiseScenarios->end())
                look.unavailable = std::none_of(found->second.begin(), found->second.end(), runs);
        }
        looks.push_back(std::move(look));
    }
    return looks;
}

std::optional<CardButton> cardLastButton(const vel::ScenarioReadiness& readiness) {
    using Kind = vel::ScenarioReadiness::Kind;
    switch (readiness.kind) {
    case Kind::ready:
        return CardButton{CardButton::Action::demo, "시연", "play.fill", true, true};
    // The same button as for needsPreparation but disabled, so the card keeps its layout while the
    // work runs and a second click cannot start it again.
    case Kind::preparing:
        return CardButton{CardButton::Action::prepare, "준비", "arrow.down.circle", false, false};
    case Kind::needsPreparation:
        return CardButton{CardButton::Action::prepare, "준비", "arrow.down.circle", true, false};
    case Kind::blocked:
        break;
    }
    return std::nullopt;
}

std::optional<long long> cardIndex(const std::string& packageID, size_t position) {
    if (packageID != "clinic") return std::nullopt;
    return static_cast<long long>(position) + 1;
}

std::string cardNumberText(long long index) {
    char text[32];
    std::snprintf(text, sizeof text, "D%lld", index);
    return text;
}

std::vector<std::string> featureChips(const std::vector<std::string>& shows) {
    // The count is capped by the list's own size, since stepping an iterator past the end of a
    // shorter list would be undefined.
    return {shows.begin(), shows.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(shows.size(), 3))};
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, reserved and percent signs: the characters a URL is written in.
bool isURLCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(c) != std::string_view::npos;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

// Checks the scheme, then every character, then the host and port, and returns the text unchanged,
// so the lower-casing serves the comparison only.
std::optional<std::string> sourceLink(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string_view text = *url;
    auto colon = text.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme = lowered(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes outside ASCII fail here too, so a path with Korean letters passes only in its
        // percent-encoded form.
        if (!isURLCharacter(text[i])) return std::nullopt;
        // The length test comes first so that the two digits are read only when they exist; a text
        // ending in "%4" is refused.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information ends at the last @ of the authority and must go before the host is cut at
    // its colon: "user:pw@host:80" would otherwise give "user" as the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed host holds colons of its own, so it ends at the closing bracket and not at the
    // first colon. Empty brackets are refused, as is anything but a port after them.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        std::string_view after = host.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
        if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    // Both branches above leave either nothing or a colon first after the host, so dropping one
    // character leaves the digits. "host:8080" leaves "8080"; a bare "host:" leaves nothing and
    // passes.
    if (auto port = authority.substr(host.size()); !port.empty()) {
        port.remove_prefix(1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    }
    return std::string(text);
}

RequirementLook requirementLook(std::string title, bool soft, int64_t downloadBytes,
                                const vel::ResourceStatus& status) {
    RequirementLook look;
    look.title = std::move(title);
    look.soft = soft;
    // Zero or a negative count leaves the size absent, so the row shows no figure.
    if (downloadBytes >= 1) look.size = quarn::Format::size(downloadBytes);
    look.status = status.text();
    look.ready = status.isReady();
    return look;
}

namespace DetailsOption {

namespace {
bool detailsOptionApplied = false;
}

std::optional<std::string> take(const std::optional<std::string>& option,
                                const std::vector<std::string>& ids) {
    // The flag is set only on a match, so a page without the wanted id leaves the option for a
    // later page. After one match every call returns none until resetForTests. The flag has no
    // lock, which is why calls belong on one thread.
    if (detailsOptionApplied || !option) return std::nullopt;
    for (const auto& id : ids) {
        if (id == *option) {
            detailsOptionApplied = true;
            return id;
        }
    }
    return std::nullopt;
}

bool applied() {
    return detailsOptionApplied;
}

void resetForTests() {
    detailsOptionApplied = false;
}

} // namespace DetailsOption

} // namespace dravik
