/*
 * Turns a data file into checked JSON: the text is read under a size limit, parsed under a depth
 * limit and compared with its declared members before anything is decoded.
 */
#include "VelCore/Report/RecordFile.h"

#include "QuarnSupport/RegularFile.h"
#include "VelCore/Run/SampleLoader.h"

namespace vel::RecordFile {

nlohmann::json document(const std::filesystem::path& file, const RecordShape::Members& members) {
    namespace fields = quarn::JSONFields;
    const std::string text = quarn::readRegularFile(file, SampleFiles::maxBytes);
    nlohmann::json value;
    try {
        value = fields::parseDocument(text, SampleFiles::maxDepth);
    } catch (const fields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(file));
    }
    RecordShape::Problems found;
    // The empty path makes a stray top-level member appear as "x" and not ".x".
    found.declared("", value, members);
    refuse(file, found.lines());
    return value;
}

void refuse(const std::filesystem::path& file, const std::vector<std::string>& problems) {
    // An empty list returns normally, so callers go on without testing it first.
    if (problems.empty()) return;
    std::string text = file.string() + ": ";
    for (size_t index = 0; index < problems.size(); ++index)
        text += (index > 0 ? "; " : "") + problems[index];
    throw quarn::QuarnError(text);
}

} // namespace vel::RecordFile
