/*
 * Writes and checks detached Ed25519 signatures through OpenSSL. Signing and checking build their
 * message with the same helper, so a change to its layout makes signatures already written stop
 * verifying. A check goes from the trust table and the signature's JSON to the team's entry,
 * hashes the file and then tries the team's keys; a failure on the way ends as an absent team,
 * while signing reports failures by throwing. The shorter overloads fill in defaults and forward
 * to the longest one.
 */
#include "QuarnSupport/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CryptoAtExit.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn::CodeSignature {

namespace {

constexpr size_t kEd25519SignatureBytes = 64;
constexpr size_t kMaxSignatureFileBytes = 64 * 1024;

// These deleters let unique_ptr free the OpenSSL objects on every early return and throw below.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// The form of "<file>.sig".
struct DetachedSignature {
    std::string teamIdentifier;
    std::string signature; // base64
};

// Found by nlohmann::json through argument-dependent lookup when sign() converts the struct. The
// member names must stay the ones readSignature() looks up.
void to_json(nlohmann::json& json, const DetachedSignature& value) {
    json = nlohmann::json{{"teamIdentifier", value.teamIdentifier}, {"signature", value.signature}};
}

std::optional<DetachedSignature> readSignature(const std::filesystem::path& signatureFile) {
    // A FIFO or device in place of the signature must neither block nor flood the check.
    auto text = readRegularFileIfPossible(signatureFile, kMaxSignatureFileBytes);
    if (!text) return std::nullopt;
    auto json = parseJSONDocument(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto team = json->find("teamIdentifier");
    auto signature = json->find("signature");
    // The types are checked first because get<std::string>() throws on a value that is no string.
    // Further members are ignored.
    if (team == json->end() || signature == json->end() || !team->is_string() || !signature->is_string())
        return std::nullopt;
    return DetachedSignature{team->get<std::string>(), signature->get<std::string>()};
}

std::string base64Encode(const std::string& bytes) {
    // Four characters for each started group of three bytes: a 64-byte signature gives 4 * (66 /
    // 3) = 88. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
    // terminator and is not part of the returned length.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Room for the padded length: 88 characters need 66 bytes, and the two "=" at their end bring
    // the result down to 64.
    std::string bytes(text.size() / 4 * 3, '\0');
    int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // The decoder counts padding as zero bytes.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// What is signed: the role's context line (empty for a plain file signature), the team identifier, then the
// 32 bytes of the file's SHA-256 (fixed length, so the parts cannot be shifted against each other: the
// context ends in a line feed, which no team identifier holds).
std::string signedMessage(std::string_view context, const std::string& team,
                          const std::filesystem::path& file) {
    // The team must have passed isValidTeam() before this call; both callers see to that. The
    // digest comes as hex text and is packed two digits to a byte, so "0aff" becomes 0x0a 0xff.
    // std::stoi throws on a pair that does not start with a hex digit.
    std::string hex = Downloader::fileDigest(file);
    std::string message(context);
    message += team;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        message.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return message;
}

Key readPublicKey(const std::string& pem) {
    // The BIO reads straight from the string's memory without copying it, so the string must
    // outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other key types, such as RSA; these give null just like unreadable text.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

bool verifies(const std::string& publicKey, const std::string& signature, const std::string& message) {
    Key key = readPublicKey(publicKey);
    Context context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // The digest argument stays null because Ed25519 does its own hashing and takes the message in
    // one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Compared with 1 because OpenSSL may return a negative number for an error, which would count
    // as true in a plain bool conversion.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// No cipher is passed, so the private key comes out as unencrypted PEM that sign() can read back
// without a passphrase.
std::string writePem(EVP_PKEY* key, bool privatePart) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) throw std::bad_alloc();
    int written = privatePart
                      ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                      : PEM_write_bio_PUBKEY(bio.get(), key);
    if (written != 1) throw std::runtime_error("could not write the key");
    char* data = nullptr;
    // The pointer refers to memory the BIO owns, so the text is copied out before the BIO is freed
    // on return.
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

} // namespace

const Trust& builtInTrust() {
    // No publisher key is pinned yet; until one is, nothing counts as signed.
    static const Trust trust;
    return trust;
}

std::optional<std::string> teamIdentifier(const std::filesystem::path& file) {
    return teamIdentifier(file, builtInTrust());
}

std::optional<std::string> teamIdentifier(const std::filesystem::path& file, const Trust& trust) {
    return teamIdentifier(file, trust, signatureURL(file), {});
}

std::optional<std::string> teamIdentifier(const std::filesystem::path& file, const Trust& trust,
                                          const std::filesystem::path& signatureFile, std::string_view role) {
    try {
        std::error_code error;
        // An empty table ends the check before the file system is touched. The error_code overload
        // makes a missing file give false instead of throwing.
        if (trust.empty() || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
        auto detached = readSignature(signatureFile);
        if (!detached || !isValidTeam(detached->teamIdentifier)) return std::nullopt;
        auto teamKeys = trust.find(detached->teamIdentifier);
        if (teamKeys == trust.end()) return std::nullopt;
        auto signature = base64Decode(detached->signature);
        if (!signature || signature->size() != kEd25519SignatureBytes) return std::nullopt;
        // Hashing reads the whole file, so it comes after the cheap checks of team, encoding and
        // length.
        auto message = signedMessage(role, detached->teamIdentifier, file);
        // A team may list several keys, and one that verifies is enough.
        for (auto& key : teamKeys->second) {
            if (verifies(key, *signature, message)) return detached->teamIdentifier;
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path signatureURL(const std::filesystem::path& file) {
    std::filesystem::path signature = file;
    // Appends to the full name, so "tool.so" becomes "tool.so.sig"; replace_extension() would give
    // "tool.sig".
    signature += ".sig";
    return signature;
}

bool isValidTeam(std::string_view team) {
    if (team.empty() || team.size() > 64) return false;
    for (char c : team) {
        // Spelled out as ranges because std::isalnum depends on the locale and is undefined for
        // negative char values.
        bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric) return false;
    }
    return true;
}

void sign(const std::filesystem::path& file, const std::string& team, const std::string& privateKey) {
    sign(file, team, privateKey, signatureURL(file), {});
}

void sign(const std::filesystem::path& file, const std::string& team, const std::string& privateKey,
          const std::filesystem::path& signatureFile, std::string_view role) {
    if (!isValidTeam(team))
        throw std::invalid_argument("a team identifier is 1 to 64 ASCII letters and digits");
    Bio bio(BIO_new_mem_buf(privateKey.data(), static_cast<int>(privateKey.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("the key is not an Ed25519 private key in PEM form");

    auto message = signedMessage(role, team, file);
    Context context(EVP_MD_CTX_new());
    std::string signature(kEd25519SignatureBytes, '\0');
    // Goes in as the room available and comes back as the bytes written, hence the comparison
    // after signing.
    size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kEd25519SignatureBytes)
        throw std::runtime_error("signing failed");

    nlohmann::json json = DetachedSignature{team, base64Encode(signature)};
    // Reached once signing has succeeded, so a bad key or a failed digest leaves an earlier
    // signature file as it was.
    writeAtomically(signatureFile, json.dump(2) + "\n");
}

KeyPair generateKeyPair() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw std::runtime_error("could not make an Ed25519 key");
    // Both halves are written from the same key object, so they belong together.
    return KeyPair{writePem(key.get(), true), writePem(key.get(), false)};
}

} // namespace quarn::CodeSignature
