#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/Subscription.h"

namespace dravik {

// Settings read as user defaults read them: "-key value" pairs of the command line first (the argument
// domain, never stored), then the settings file. Main thread only.
class UserDefaults {
  public:
    using Observer = std::function<void()>;

    // `arguments` are the program's arguments after the toolkit took its own, without the program name.
    UserDefaults(const std::vector<std::string>& arguments, std::shared_ptr<quarn::KeyValueStore> store);

    // The "-key value" pairs of `arguments`: a word that begins with "-" and has more after it names a key
    // and the next word is its value; a later pair wins. Other words are skipped.
    static std::map<std::string, std::string> argumentDomain(const std::vector<std::string>& arguments);

    bool contains(std::string_view key) const;
    // The value as text: an argument, a stored text, or a stored number or boolean written out.
    std::optional<std::string> string(std::string_view key) const;
    // True for "yes", "true", "y", "t" in any case or text that begins with a non-zero integer; a stored
    // boolean or number as itself. Missing: false.
    bool boolean(std::string_view key) const;
    // The leading number of the text (after blanks), else 0; a stored number as itself. Missing: 0.
    int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;

    // Stores the value in the settings file (throws QuarnError when it cannot be written) and tells the
    // key's observers when what the key reads as changed. An argument of the same key still wins.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    // `observer` runs after each change of the key through this object, until the subscription ends.
    [[nodiscard]] quarn::Subscription observe(std::string_view key, Observer observer);

    // The rules above, on one text.
    static bool booleanOfText(std::string_view text);
    static double leadingNumber(std::string_view text);
    static int64_t leadingInteger(std::string_view text);

  private:
    std::optional<nlohmann::json> lookup(std::string_view key) const;
    void notify(const std::string& key, const std::optional<nlohmann::json>& before);

    std::map<std::string, std::string> arguments_;
    std::shared_ptr<quarn::KeyValueStore> store_;
    struct Watch {
        std::string key;
        Observer observer;
        bool active = true;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Watch>>> watches_ =
        std::make_shared<std::vector<std::shared_ptr<Watch>>>();
};

} // namespace dravik
