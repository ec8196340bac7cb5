#pragma once

#include <memory>
#include <string>

#include "QuarnSupport/Task.h"

namespace dravik {

// Fetches the on-device data of a translation language from Korean. The preparation sheet asks for the
// pending languages one at a time and refreshes the session after each, whatever the outcome.
class LanguagePackInstaller {
  public:
    virtual ~LanguagePackInstaller() = default;
    // Ends when the language is there or could not be fetched; the sheet ignores a failure.
    virtual quarn::Task<void> prepare(const std::string& code) = 0;

    // This system's: translation here needs no language data of its own (no translation resource ever
    // waits for one), so every request ends at once.
    static std::shared_ptr<LanguagePackInstaller> system();
};

} // namespace dravik
