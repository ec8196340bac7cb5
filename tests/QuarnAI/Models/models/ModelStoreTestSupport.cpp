#include "ModelStoreTestSupport.h"

#include <algorithm>

#include "QuarnSupport/QuarnError.h"

namespace modelstoretest {

void ModelStoreTest::SetUp() {
    root = dir.path() / "core";
    // The probe shares ownership of this cell, so a later setFreeSpace changes its answers without
    // a new binding.
    auto space = freeSpace;
    quarn::FreeSpace::Probe probe = [space](const fs::path&) { return *space; };
    quarn::TaskContext context = quarn::TaskContext::current();
    context.locals[&quarn::CoreStore::rootOverride] = std::make_shared<const fs::path>(root);
    context.locals[&quarn::HuggingFace::baseOverride] = std::make_shared<const std::string>(hub.baseURL());
    context.locals[&quarn::FreeSpace::probeOverride] = std::make_shared<const quarn::FreeSpace::Probe>(probe);
    scope_.emplace(std::move(context));
}

void ModelStoreTest::TearDown() {
    // Ends the bindings while the hub and folder they refer to still exist.
    scope_.reset();
}

void ModelStoreTest::setFreeSpace(std::optional<int64_t> bytes) {
    *freeSpace = bytes;
}

std::vector<std::string> ModelStoreTest::filesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets error, which skips the loop and gives an empty list.
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file()) names.push_back(entry->path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace modelstoretest
