#include "VelCore/Catalog/CatalogJSON.h"

#include <string>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/RegularFile.h"

namespace vel::CatalogJSON {

nlohmann::json parse(std::string_view text) {
    // The parser would take a NUL for the end of its input and ignore what follows.
    if (text.find('\0') != std::string_view::npos)
        throw DecodingError::dataCorrupted("JSON에 NUL 바이트가 있다");
    try {
        return quarn::JSONFields::parseDocument(text, maxDepth);
    } catch (const quarn::JSONFields::FieldError& error) {
        throw DecodingError::dataCorrupted(error.cause());
    }
}

nlohmann::json readFile(const std::filesystem::path& file) {
    return parse(quarn::readRegularFile(file, quarn::FileLimit::catalog));
}

} // namespace vel::CatalogJSON
