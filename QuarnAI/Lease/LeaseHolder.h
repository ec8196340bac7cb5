#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The application that holds the local models, as the lease file records it.
struct LeaseHolder {
    // The holder's application identifier.
    std::string app;
    // Its display name, shown in the other applications' banners.
    std::string name;
    int32_t pid = 0;
    // The local models it uses.
    std::vector<std::string> models;
    // When it took the lease (whole seconds in the file).
    std::chrono::system_clock::time_point since;

    bool operator==(const LeaseHolder&) const = default;

    // The same application process: `app` and `pid` alike, whatever the models.
    bool isSameProcess(const LeaseHolder& other) const { return app == other.app && pid == other.pid; }
    bool isSameProcess(const std::string& otherApp, int32_t otherPID) const {
        return app == otherApp && pid == otherPID;
    }
    bool isAlive() const;
};

void to_json(nlohmann::json& json, const LeaseHolder& holder);
// Strict: every key present with its type, "since" an ISO 8601 text.
void from_json(const nlohmann::json& json, LeaseHolder& holder);

} // namespace quarn
