/*
 * Turns plain flags, requirement lists and status maps into the sheet's buttons, title, rows and
 * language line, keeping no state between calls. The ids gathered by listedResources have the form
 * pendingLanguages takes, and the codes that one returns are what pendingLanguagesText puts into
 * words.
 */
#include "Dravik/Model/Prepare/PrepareSheetLook.h"

#include <algorithm>
#include <set>

#include "QuarnAI/Translate/Translator.h"
#include "VelCore/Catalog/Scenario.h"

namespace dravik {

PrepareSheetLook prepareSheetLook(bool started, bool busy, bool itemsEmpty, bool shortOfDisk) {
    using Look = PrepareSheetLook;
    Look look;
    look.showsSummary = !started;
    look.list = started ? Look::List::everyRequirement : Look::List::itemsNotReady;
    look.showsAllReady = !started && itemsEmpty;
    look.showsBusy = busy;
    look.showsDiskWarning = shortOfDisk;
    // Tested before the empty list, so a running preparation can be stopped even when no items are
    // left or the disk is short.
    if (busy) {
        look.close = Look::Close::continueInBackground;
        look.action = Look::Action::stop;
        look.actionEnabled = true;
        return look;
    }
    // actionEnabled keeps its default of false here, in step with the absent action.
    if (itemsEmpty) {
        look.close = Look::Close::closeDefault;
        look.action = Look::Action::none;
        return look;
    }
    look.close = Look::Close::close;
    look.action = started ? Look::Action::retry : Look::Action::start;
    look.actionEnabled = !shortOfDisk;
    return look;
}

bool isShortOfDisk(const vel::PreparePreview& preview) {
    return !preview.fitsOnDisk();
}

std::string prepareSheetTitle(const std::vector<vel::Scenario>& scenarios) {
    if (scenarios.size() == 1) return scenarios.front().title + " 준비";
    return "시나리오 " + std::to_string(scenarios.size()) + "개 준비";
}

std::vector<vel::ResourceID> listedResources(const std::vector<std::vector<vel::Requirement>>& requirements) {
    // The set drops an id that several scenarios share and yields the rest in ResourceID order.
    std::set<vel::ResourceID> ids;
    for (const auto& list : requirements) {
        for (const auto& requirement : list)
            ids.insert(requirement.id);
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> pendingLanguages(const std::vector<vel::ResourceID>& ids,
                                          const std::map<vel::ResourceID, vel::ResourceStatus>& statuses) {
    std::set<std::string> codes;
    for (const auto& id : ids) {
        if (id.kind() != vel::ResourceID::Kind::translation) continue;
        auto entry = statuses.find(id);
        if (entry == statuses.end() || entry->second.kind != vel::ResourceStatus::Kind::needsApp) continue;
        // Ids with the same payload give one code: pending payloads "ja", "en", "ja" come out as
        // "en", "ja".
        codes.insert(id.payload());
    }
    return {codes.begin(), codes.end()};
}

std::string pendingLanguagesText(const std::vector<std::string>& codes) {
    std::string text = "번역 언어 받기: ";
    for (size_t index = 0; index < codes.size(); ++index) {
        if (index > 0) text += ", ";
        text += quarn::Translator::languageName(codes[index]);
    }
    return text;
}

} // namespace dravik
