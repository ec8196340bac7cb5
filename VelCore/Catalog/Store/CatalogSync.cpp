/*
 * Carries out a catalog exchange and turns its outcome into a result value and observable state.
 * CatalogSync::run builds a store from the settings and calls CatalogStore::sync, which opens the
 * current version, asks the client for a manifest, verifies it, turns away older versions and
 * installs the rest. What is thrown on the way goes through resultOfFailure, which sorts it into a
 * result or passes a cancellation on. run then publishes the final result for the screens.
 */
#include "VelCore/Catalog/Store/CatalogSync.h"

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Catalog/Store/CatalogVersion.h"
#include "VelCore/Run/BuildOrigin.h"

namespace vel {

namespace {

// Errors of verification and installation as results; cancellation goes on to the caller.
CatalogSyncResult resultOfFailure(std::exception_ptr failure) {
    try {
        // Rethrowing lets one chain of handlers sort whatever the caller caught. Cancellation
        // needs its own handler, or the catch-all at the end would report it as a failed result.
        std::rethrow_exception(failure);
    } catch (const quarn::CancellationError&) {
        throw;
    } catch (const CatalogError& error) {
        switch (error.kind()) {
        case CatalogError::Kind::appTooOld:
            return CatalogSyncResult::appTooOld(error.number());
        case CatalogError::Kind::unsupportedSchema:
            return CatalogSyncResult::unsupportedSchema(error.number());
        // Errors thrown by the fetch inside install also arrive here: an unreachable or missing
        // file becomes offline, a rejected one refused.
        case CatalogError::Kind::fetchFailed:
            return CatalogSyncResult::offline(error.text());
        case CatalogError::Kind::refused:
            return CatalogSyncResult::refused(error.text());
        default:
            return CatalogSyncResult::failed(error.errorDescription());
        }
    } catch (const std::exception& error) {
        return CatalogSyncResult::failed(quarn::QuarnError::describe(error));
    } catch (...) {
        return CatalogSyncResult::failed(quarn::QuarnError::describe(std::current_exception()));
    }
    return CatalogSyncResult::failed({});
}

} // namespace

CatalogSyncResult CatalogStore::sync(const CatalogClient& client, const std::string& track) const {
    try {
        auto current = open();
        // A tag goes along only when the current version opened and the stored tag belongs to it.
        // A notModified answer ends the exchange as upToDate, so sending a tag for a version that
        // failed to open would leave it unrepaired.
        std::optional<std::string> tag = current ? etag(*current) : std::nullopt;
        auto answer = client.manifest(track, tag);
        switch (answer.kind) {
        case ManifestAnswer::Kind::noManifest:
            return CatalogSyncResult::failed("목록이 없는 응답");
        case ManifestAnswer::Kind::notModified:
            return CatalogSyncResult::upToDate();
        case ManifestAnswer::Kind::rejected:
            return CatalogSyncResult::refused(answer.text);
        case ManifestAnswer::Kind::unreachable:
            return CatalogSyncResult::offline(answer.text);
        case ManifestAnswer::Kind::notFound:
            return CatalogSyncResult::failed("서버에 이 줄의 카탈로그가 없다");
        case ManifestAnswer::Kind::manifest:
            break;
        }
        CatalogManifest manifest = verify(answer.envelope, track);
        // Equal text ends the run here. Names that differ but rank equal, such as "1.7" and
        // "1.07", get order 0 in the next test and are installed.
        if (current && current->manifest.version == manifest.version) return CatalogSyncResult::upToDate();
        // A server replaying an older version, validly signed as it once was, never takes a store back.
        if (current && CatalogVersion::compare(manifest.version, current->manifest.version) < 0)
            throw CatalogError::olderVersion(manifest.version, current->manifest.version);
        // The references stay valid because install runs within this scope. Several threads may
        // call this at once, so it keeps no changing state of its own.
        Fetch fetch = [&client, &track](const std::string& sha256) {
            auto file = client.file(sha256, track);
            switch (file.kind) {
            case FileAnswer::Kind::data:
                return std::move(file.bytes);
            case FileAnswer::Kind::unreachable:
                throw CatalogError::fetchFailed(file.text);
            case FileAnswer::Kind::notFound:
                throw CatalogError::fetchFailed("파일 없음");
            case FileAnswer::Kind::rejected:
                throw CatalogError::refused(file.text);
            }
            // Covers a kind that matches no case, since running off the end of a function that
            // returns a string is undefined.
            throw CatalogError::fetchFailed("파일 없음");
        };
        auto installed = install(answer.envelope, answer.etag, fetch);
        return CatalogSyncResult::installed(installed.version);
    } catch (...) {
        return resultOfFailure(std::current_exception());
    }
}

// Members initialise in declaration order, so settings_ is filled before track_ and client_ read
// it; the parameter has been moved from by then. A slug "login" gives the track "branch:login".
CatalogSync::CatalogSync(Settings settings, quarn::MainQueue& queue)
    : catalogWaiting(false, queue), catalogNote(std::nullopt, queue), checking(false, queue),
      settings_(std::move(settings)),
      track_(settings_.branchSlug ? "branch:" + *settings_.branchSlug : settings_.baseTrack),
      client_(settings_.serverBase) {}

CatalogSync::Settings CatalogSync::applicationSettings() {
    Settings settings;
    settings.catalogFolder = CatalogSettings::storeFolder();
    settings.catalogKeys = CatalogSettings::trustedKeys();
    settings.build = CatalogSettings::appBuild();
    settings.branchSlug = BuildOrigin::branchSlug();
    settings.serverBase = CatalogSettings::serverBase();
    return settings;
}

CatalogStore CatalogSync::catalogStore() const {
    return CatalogStore(settings_.catalogFolder, settings_.catalogKeys, settings_.build);
}

CatalogSyncResult CatalogSync::run() {
    checking.setIfChanged(true);
    CatalogSyncResult result;
    try {
        auto store = catalogStore();
        result = store.sync(client_, track_);
        // A server that does not know this branch's track answers 400; the base track stands in, once.
        bool unknownBranch = track_.starts_with("branch:") &&
                             result.kind == CatalogSyncResult::Kind::offline && result.text == "HTTP 400";
        // The match is on the exact text "HTTP 400", so it depends on the client's wording. The
        // second result replaces the first, and only that one is published.
        if (unknownBranch) result = store.sync(client_, settings_.baseTrack);
    } catch (...) {
        // Without this a cancelled run would show as still checking; the note and the waiting flag
        // keep their earlier values.
        checking.setIfChanged(false);
        throw;
    }

    // Only an install raises catalogWaiting and no outcome here lowers it, so an upToDate run
    // after an install leaves the new version waiting until catalogApplied.
    switch (result.kind) {
    case CatalogSyncResult::Kind::installed:
        catalogWaiting.setIfChanged(true);
        catalogNote.setIfChanged(std::nullopt);
        break;
    case CatalogSyncResult::Kind::appTooOld:
    case CatalogSyncResult::Kind::unsupportedSchema:
        catalogNote.setIfChanged(std::string(updateNote));
        break;
    case CatalogSyncResult::Kind::failed:
        catalogNote.setIfChanged(result.text);
        break;
    // These outcomes clear an older note instead of showing their own text, which still reaches
    // the caller in the result.
    case CatalogSyncResult::Kind::refused:
    case CatalogSyncResult::Kind::offline:
    case CatalogSyncResult::Kind::upToDate:
        catalogNote.setIfChanged(std::nullopt);
        break;
    }
    checking.setIfChanged(false);
    return result;
}

void CatalogSync::catalogApplied() {
    catalogWaiting.setIfChanged(false);
}

} // namespace vel
