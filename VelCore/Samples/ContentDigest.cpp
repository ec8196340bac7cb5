/*
 * Turns a JSON value and a salt into a short hexadecimal version text. A value that has no
 * canonical text is handed to the fallback, which makes a random digest of the same length and
 * logs it.
 */
#include "VelCore/Samples/ContentDigest.h"

#include <cstdio>
#include <random>

#include "QuarnSupport/Sha256.h"
#include "VelCore/Samples/SampleJSON.h"

namespace vel {

namespace {

constexpr size_t digestBytes = 8;

std::string hexOfFirstBytes(const quarn::Sha256::Digest& digest) {
    return quarn::Sha256::hex(digest).substr(0, digestBytes * 2);
}

} // namespace

std::string contentDigest(const nlohmann::json& value, std::string_view salt) {
    const auto text = SampleJSON::canonicalText(value);
    if (!text)
        return contentDigestOfUnencodable("JSON으로 쓸 수 없는 값 (UTF-8이 아닌 글자나 유한하지 않은 수)");
    quarn::Sha256 hasher;
    // The text goes in before the salt; swapping the two updates would change existing digests.
    hasher.update(*text);
    hasher.update(salt);
    return hexOfFirstBytes(hasher.finish());
}

std::string contentDigestOfUnencodable(std::string_view reason) {
    std::random_device source;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    quarn::Sha256::Digest random{};
    for (auto& value : random)
        value = static_cast<uint8_t>(byte(source));
    std::string digest = hexOfFirstBytes(random);
    // The reason is a string_view and need not end in a zero byte, so its length is passed along.
    std::fprintf(stderr, "contentDigest: %.*s; 버전 %s은 다시 맞지 않는다\n", static_cast<int>(reason.size()),
                 reason.data(), digest.c_str());
    return digest;
}

} // namespace vel
