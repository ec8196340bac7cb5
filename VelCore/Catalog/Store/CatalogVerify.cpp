/*
 * Decides whether a signed manifest may be acted on, reading no file to do so.
 * CatalogStore::verify decodes the envelope, checks the signature against the store's keys, and
 * only then parses the JSON and tests schema, build, version name and file list; that order
 * settles which error the caller sees. The overload with a track runs all of this first and then
 * compares the signed track. Version names and file paths later become names on disk, which is why
 * the helpers here are strict about them.
 */
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>

#include "QuarnSupport/Ed25519.h"
#include "QuarnSupport/Sha256.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Catalog/Store/Base64URL.h"
#include "VelCore/Catalog/Store/CatalogStore.h"

namespace vel {

namespace {

const char* const kEnvelopeForm = "봉투 형식";

// One user-perceived character of a version name (UTF-8): a letter or a number, judged by its first code
// point after composition, or exactly "-", "_" or ".".
bool isVersionCharacter(const std::string& character) {
    if (character == "-" || character == "_" || character == ".") return true;
    // Composition turns "e" followed by U+0301 into the single code point "é", so both spellings
    // are judged alike.
    icu::UnicodeString composed = icu::UnicodeString::fromUTF8(quarn::Unicode::nfc(character));
    if (composed.isEmpty()) return false;
    UChar32 first = composed.char32At(0);
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The store keeps its own entries beside the version folders: "current", "etag", and hidden staging
// folders and the lock. A version of one of those names would overwrite or be swept away with them.
bool collidesWithStoreEntries(std::string_view version) {
    return version == "current" || version == "etag" || version.starts_with(".");
}

bool isAcceptableVersion(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    if (collidesWithStoreEntries(version)) return false;
    // Validity is tested on the raw bytes because fromUTF8 replaces malformed sequences with
    // U+FFFD instead of failing.
    if (!quarn::Unicode::isValidUTF8(version) || version.find('/') != std::string_view::npos ||
        version.find('\0') != std::string_view::npos)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the name cannot be examined, so it is refused.
    if (U_FAILURE(status)) return false;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(version.data(), version.size()));
    breaks->setText(text);
    int32_t start = breaks->first();
    // Each pass covers the units from start up to end: "1.7" gives 0-1, 1-2 and 2-3. Offsets count
    // UTF-16 units, so one character may span several.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string character;
        icu::UnicodeString(text, start, end - start).toUTF8String(character);
        if (!isVersionCharacter(character)) return false;
    }
    return true;
}

bool isLowercaseDigest(std::string_view digest) {
    // Digests are later compared as text with the output of sha256, which is lower-case, so an
    // upper-case one could never match.
    if (digest.size() != 64) return false;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The empty test also catches doubled and trailing slashes: "a/" leaves start at the
        // path's size, where substr returns an empty piece.
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string CatalogStore::sha256(std::string_view bytes) {
    quarn::Sha256 hasher;
    hasher.update(bytes);
    return quarn::Sha256::hex(hasher.finish());
}

CatalogManifest CatalogStore::verify(const ManifestEnvelope& envelope) const {
    auto manifestBytes = Base64URL::decode(envelope.manifest);
    if (!manifestBytes) throw CatalogError::badManifest(kEnvelopeForm);
    auto signature = Base64URL::decode(envelope.sig);
    if (!signature) throw CatalogError::badManifest(kEnvelopeForm);
    if (signature->size() != quarn::Ed25519::signatureBytes) throw CatalogError::badManifest(kEnvelopeForm);

    bool signedByTrustedKey = false;
    // With no keys the loop never runs, and every envelope that gets this far ends in
    // badSignature.
    for (const auto& key : keys) {
        if (quarn::Ed25519::verify(key, *signature, *manifestBytes)) {
            signedByTrustedKey = true;
            break;
        }
    }
    if (!signedByTrustedKey) throw CatalogError::badSignature();

    // The bytes parsed are the very ones the signature was checked over, not a re-encoded form.
    auto manifest = CatalogManifest::decode(*manifestBytes);
    if (!manifest) throw CatalogError::badManifest("JSON");
    if (manifest->schema != supportedSchema) throw CatalogError::unsupportedSchema(manifest->schema);
    // A build equal to minApp passes. appBuild() gives 0 for an unreadable build number, which
    // fails any minApp of 1 or more.
    if (appBuild < manifest->minApp) throw CatalogError::appTooOld(manifest->minApp);
    if (!isAcceptableVersion(manifest->version)) throw CatalogError::badManifest("version");

    std::set<std::string, std::less<>> seen;
    int64_t total = 0;
    for (const auto& file : manifest->files) {
        // insert reports false for a path already seen, so a duplicate is refused like an unsafe
        // path.
        if (!isSafeRelativePath(file.path) || !seen.insert(file.path).second)
            throw CatalogError::badManifest("경로 " + file.path);
        if (!isLowercaseDigest(file.sha256)) throw CatalogError::badManifest("해시 " + file.path);
        // A negative size must stop here: verifiedCopy casts it to size_t as a read limit, where
        // -1 would become the largest value.
        if (file.bytes < 0 || file.bytes > maxFileBytes) throw CatalogError::badManifest("크기 " + file.path);
        // At most 8 MiB each: no list that fits in memory can make the sum overflow.
        total += file.bytes;
    }
    // The limit itself is allowed: eight files of 8,388,608 bytes make exactly 67,108,864 and
    // pass, and one byte more fails.
    if (total > maxTotalBytes) throw CatalogError::badManifest("전체 크기");
    return std::move(*manifest);
}

CatalogManifest CatalogStore::verify(const ManifestEnvelope& envelope, const std::string& track) const {
    auto manifest = verify(envelope);
    if (manifest.track != track) throw CatalogError::otherTrack(manifest.track, track);
    return manifest;
}

} // namespace vel
