/*
 * Supplies one process-wide installer, built on the first call and shared by later callers, whose
 * requests run an empty task and fetch nothing.
 */
#include "Dravik/Model/Prepare/LanguagePackInstaller.h"

namespace dravik {

namespace {

class NoLanguagePacks : public LanguagePackInstaller {
  public:
    quarn::Task<void> prepare(const std::string&) override {
        return quarn::Task<void>::run([] {});
    }
};

} // namespace

std::shared_ptr<LanguagePackInstaller> LanguagePackInstaller::system() {
    static auto installer = std::make_shared<NoLanguagePacks>();
    return installer;
}

} // namespace dravik
