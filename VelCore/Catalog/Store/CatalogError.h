#pragma once

#include <cstdint>
#include <string>

#include "QuarnSupport/QuarnError.h"

namespace vel {

// Why a signed catalog was not accepted or not obtained. Its message is the Korean description.
class CatalogError : public quarn::QuarnError {
  public:
    enum class Kind {
        badManifest,
        unsupportedSchema,
        appTooOld,
        hashMismatch,
        fetchFailed,
        refused,
        badSignature,
        // The signed manifest is of another track than the one asked for.
        otherTrack,
        // The version is older than the one installed (CatalogVersion's order).
        olderVersion
    };

    static CatalogError badManifest(std::string what) {
        return CatalogError(Kind::badManifest, std::move(what), 0);
    }
    static CatalogError unsupportedSchema(int64_t schema) {
        return CatalogError(Kind::unsupportedSchema, {}, schema);
    }
    static CatalogError appTooOld(int64_t minApp) { return CatalogError(Kind::appTooOld, {}, minApp); }
    static CatalogError hashMismatch(std::string path) {
        return CatalogError(Kind::hashMismatch, std::move(path), 0);
    }
    static CatalogError fetchFailed(std::string reason) {
        return CatalogError(Kind::fetchFailed, std::move(reason), 0);
    }
    static CatalogError refused(std::string message) {
        return CatalogError(Kind::refused, std::move(message), 0);
    }
    static CatalogError badSignature() { return CatalogError(Kind::badSignature, {}, 0); }
    // `text` is the signed track.
    static CatalogError otherTrack(std::string signedTrack, const std::string& asked) {
        return CatalogError(Kind::otherTrack, std::move(signedTrack), asked);
    }
    // `text` is the version offered.
    static CatalogError olderVersion(std::string offered, const std::string& installed) {
        return CatalogError(Kind::olderVersion, std::move(offered), installed);
    }

    Kind kind() const { return kind_; }
    // The text of badManifest, hashMismatch, fetchFailed, refused, otherTrack and olderVersion; empty for
    // the others.
    const std::string& text() const { return text_; }
    // The schema of unsupportedSchema, the build of appTooOld; 0 for the others.
    int64_t number() const { return number_; }
    const std::string& errorDescription() const { return message; }

    bool operator==(const CatalogError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && number_ == other.number_;
    }

  private:
    CatalogError(Kind kind, std::string text, int64_t number);
    // A kind whose description also names what it was compared with (`other`).
    CatalogError(Kind kind, std::string text, const std::string& other);
    static std::string describe(Kind kind, const std::string& text, int64_t number,
                                const std::string& other = {});

    Kind kind_;
    std::string text_;
    int64_t number_;
};

} // namespace vel
