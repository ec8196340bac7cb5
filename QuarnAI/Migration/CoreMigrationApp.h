#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn {

// An application whose older per-application folder moves into the core folder once.
struct CoreMigrationApp {
    enum class Kind { dravik, quarnAgent };

    // The identifiers under which each application files its report in the shared report file.
    static constexpr std::string_view dravikID = "com.quarn.dravik";
    static constexpr std::string_view quarnAgentID = "com.quarn.quarnagent";

    Kind kind = Kind::dravik;
    // The application's own data root.
    std::filesystem::path appRoot;
    // The sibling's migration only: the user's own Ollama model folder (holding blobs/ and manifests/).
    std::filesystem::path userOllamaModels;

    static CoreMigrationApp dravik(std::filesystem::path appRoot);
    static CoreMigrationApp quarnAgent(std::filesystem::path appRoot, std::filesystem::path userOllamaModels);

    std::string id() const;

    bool operator==(const CoreMigrationApp&) const = default;
};

} // namespace quarn
