#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// The PDF module (QuarnSupport/OwnModule.h): the calls into poppler, which no program links.
struct PdfFunctions {
    static constexpr const char* engine = "poppler";
    static constexpr const char* module = "dravik-pdf";
    static constexpr const char* entry = "dravik_pdf_functions";

    enum class Opening { opened, unreadable, locked };

    // Hands the UTF-8 text of each page of the PDF at `path` to `page`, with the page's index, in order until
    // `page` returns false; a page poppler cannot make (its page tree broken) is handed over without text.
    // Says whether the document opened, or could not be, or is locked by a password. poppler's own
    // diagnostics are kept off standard error.
    Opening (*readPages)(const std::string& path,
                         const std::function<bool(int index, std::optional<std::string_view> text)>& page);
};

} // namespace dravik
