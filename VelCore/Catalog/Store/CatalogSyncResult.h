#pragma once

#include <cstdint>
#include <string>

namespace vel {

// The outcome of one exchange with the catalog server; every failure is one of these, never thrown.
struct CatalogSyncResult {
    enum class Kind {
        // A new version was installed and is now current; `text` is its version.
        installed,
        // The server's catalog needs a newer build; `number` is its minApp.
        appTooOld,
        // The server's catalog has a schema this build does not accept; `number` is that schema.
        unsupportedSchema,
        // The server refused; `text` is its message.
        refused,
        // The server or a file was not reachable; `text` is the reason.
        offline,
        // Any other failure; `text` is what to show.
        failed,
        upToDate,
    };

    Kind kind = Kind::upToDate;
    std::string text{};
    int64_t number = 0;

    static CatalogSyncResult installed(std::string version) {
        return {Kind::installed, std::move(version), 0};
    }
    static CatalogSyncResult appTooOld(int64_t minApp) { return {Kind::appTooOld, {}, minApp}; }
    static CatalogSyncResult unsupportedSchema(int64_t schema) {
        return {Kind::unsupportedSchema, {}, schema};
    }
    static CatalogSyncResult refused(std::string message) { return {Kind::refused, std::move(message), 0}; }
    static CatalogSyncResult offline(std::string reason) { return {Kind::offline, std::move(reason), 0}; }
    static CatalogSyncResult failed(std::string text) { return {Kind::failed, std::move(text), 0}; }
    static CatalogSyncResult upToDate() { return {Kind::upToDate, {}, 0}; }

    bool operator==(const CatalogSyncResult&) const = default;

    // "installed 2026.12", "offline: 서버에 연결할 수 없다", "upToDate": for tools and test messages.
    std::string describe() const;
};

} // namespace vel
