/*
 * Builds two texts from one failure: a debug text fixed at construction, and a user text worded
 * anew from the given UpdateTexts on each call. The header's factories end in the one private
 * constructor, so both texts draw on the same stored fields. A new Kind needs a branch in both
 * switches, and one without a payload must also join the constructor's exclusions, or its debug
 * text ends in empty quotes.
 */
#include "OTAUpdate/UpdateInstallError.h"

namespace ota {

UpdateInstallError::UpdateInstallError(Kind kind, std::string message, int64_t expected, int64_t got)
    : kind_(kind), message_(std::move(message)), expected_(expected), got_(got) {
    // Stored as a member because what() hands out a pointer into it, which stays valid while this
    // object lives unchanged.
    debugText_ = std::string(caseName(kind_));
    if (kind_ == Kind::sizeMismatch) {
        debugText_ += "(" + std::to_string(expected_) + ", " + std::to_string(got_) + ")";
    } else if (kind_ != Kind::noURL && kind_ != Kind::noSpace && kind_ != Kind::noAppInArchive) {
        // The quotes appear even around an empty payload: download with no text reads
        // download("").
        debugText_ += "(\"" + message_ + "\")";
    }
}

UpdateInstallError UpdateInstallError::sizeMismatch(int64_t expected, int64_t got) {
    return {Kind::sizeMismatch, {}, expected, got};
}

std::string UpdateInstallError::description(const UpdateTexts& texts) const {
    auto filled = [&](const std::string& text) { return UpdateTexts::format(text, {message_}); };
    switch (kind_) {
    case Kind::download:
        return filled(texts.download);
    case Kind::notReplaceable:
        return filled(texts.notReplaceable);
    case Kind::sizeMismatch:
        // The order is the reverse of the debug text: expected 10 and got 7 fill the text with 7,
        // then 10.
        return UpdateTexts::format(texts.sizeMismatch, {std::to_string(got_), std::to_string(expected_)});
    case Kind::extractFailed:
        return filled(texts.extractFailed);
    case Kind::signature:
        return filled(texts.signature);
    case Kind::notNotarized:
        return filled(texts.notNotarized);
    case Kind::bundleMismatch:
        return filled(texts.bundleMismatch);
    case Kind::replaceFailed:
        return filled(texts.replaceFailed);
    case Kind::needsNewerOS:
        return filled(texts.needsNewerOS);
    case Kind::noURL:
        return texts.noURL;
    case Kind::noSpace:
        return texts.noSpace;
    case Kind::noAppInArchive:
        return texts.noAppInArchive;
    }
    // Reached only by a value outside the enum. Neither switch has a default, so compilers can
    // warn about a Kind without a branch.
    return texts.download;
}

std::optional<std::string> UpdateInstallError::errorDescription() const {
    return description(UpdateConfiguration::current().texts);
}

std::string_view UpdateInstallError::caseName(Kind kind) {
    switch (kind) {
    case Kind::download:
        return "download";
    case Kind::notReplaceable:
        return "notReplaceable";
    case Kind::sizeMismatch:
        return "sizeMismatch";
    case Kind::extractFailed:
        return "extractFailed";
    case Kind::signature:
        return "signature";
    case Kind::notNotarized:
        return "notNotarized";
    case Kind::bundleMismatch:
        return "bundleMismatch";
    case Kind::replaceFailed:
        return "replaceFailed";
    case Kind::needsNewerOS:
        return "needsNewerOS";
    case Kind::noURL:
        return "noURL";
    case Kind::noSpace:
        return "noSpace";
    case Kind::noAppInArchive:
        return "noAppInArchive";
    }
    return "unknown";
}

} // namespace ota
