#pragma once

#include <optional>
#include <string>

namespace quarntest {

// Puts a locale that writes numbers with a decimal comma (German) in force for the whole process while it
// lives, as the application's toolkit may, and restores the previous one. The locale is compiled once per
// process into a temporary folder with localedef; `active()` is false when that is not possible.
class DecimalCommaLocale {
  public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

  private:
    bool active_ = false;
    std::optional<std::string> previous_;
};

} // namespace quarntest
