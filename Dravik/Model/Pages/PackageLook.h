#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelCore/Catalog/VelPackage.h"
#include "VelCore/Prepare/ResourceStatus.h"
#include "VelCore/Prepare/ScenarioReadiness.h"

namespace dravik {

// The rules of the home and package pages, as plain values the widgets draw. Any thread.

// A scenario's readiness when there is no session to ask.
vel::ScenarioReadiness readinessWithoutSession();

// "3/5 준비됨".
std::string readyCountText(long long ready, long long total);

// The package's two action buttons.
struct PackageActions {
    // Every scenario ready (also when there are none).
    bool allReady = true;
    std::string prepareTitle;
    std::string prepareSymbol;
    bool demoEnabled = false;
    // The ready scenarios' ids in package order: the show queue of the demo-mode button.
    std::vector<std::string> showQueue;
    // The ids of the scenarios that can run here (ready or to prepare), in package order: what "패키지 전체
    // 준비" prepares.
    std::vector<std::string> preparable;
};
// `readinesses`: each scenario's id and readiness, in package order.
PackageActions packageActions(const std::vector<std::pair<std::string, vel::ScenarioReadiness>>& readinesses);

// A promise of the package as its page shows it.
struct PromiseLook {
    std::string text;
    // No scenario the promise rests on can run here: "<text> · 이 컴퓨터에서 불가".
    bool unavailable = false;

    bool operator==(const PromiseLook&) const = default;
};
// The package's promises in order; `readinesses` as for packageActions. A promise that rests on scenarios
// is kept here while one of them can run (ready or to prepare).
std::vector<PromiseLook>
promiseLooks(const vel::VelPackage& package,
             const std::vector<std::pair<std::string, vel::ScenarioReadiness>>& readinesses);

// The last button of a scenario card; none for a blocked scenario.
struct CardButton {
    enum class Action { demo, prepare };
    Action action = Action::prepare;
    std::string title;
    std::string symbol;
    bool enabled = true;
    // Bordered prominent in the tint (else bordered).
    bool prominent = false;
};
std::optional<CardButton> cardLastButton(const vel::ScenarioReadiness& readiness);

// The card's index for its 0-based position: numbered only in the package "clinic".
std::optional<long long> cardIndex(const std::string& packageID, size_t position);
// "D3".
std::string cardNumberText(long long index);
// The first three entries of `shows`.
std::vector<std::string> featureChips(const std::vector<std::string>& shows);

// The source card's link: an absolute http or https address with a host and nothing a URL may not hold;
// any other text (another scheme included) counts as not parsing and gives no link.
std::optional<std::string> sourceLink(const std::optional<std::string>& url);

// The launch option "details": once per process, the first page whose scenario ids hold the option's value
// takes it. Main thread.
namespace DetailsOption {
// The scenario id to open on a page with `ids`, setting the process-wide flag; none otherwise.
std::optional<std::string> take(const std::optional<std::string>& option,
                                const std::vector<std::string>& ids);
bool applied();
// Tests start each case afresh.
void resetForTests();
} // namespace DetailsOption

// The scenario sheet's row of one requirement.
struct RequirementLook {
    std::string title;
    bool soft = false;
    // Format.size of the bytes still to download; none when nothing is (installed).
    std::optional<std::string> size;
    std::string status;
    bool ready = false;
};
RequirementLook requirementLook(std::string title, bool soft, int64_t downloadBytes,
                                const vel::ResourceStatus& status);

} // namespace dravik
