/*
 * Reads a PDF's text page by page through poppler and exports that as a function table behind one
 * C symbol. A caller fetches the table once, then readPages feeds its callback until the pages end
 * or it returns false.
 */
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "Dravik/Modules/PdfFunctions.h"

namespace dravik {

namespace {

PdfFunctions::Opening
readPages(const std::string& path,
          const std::function<bool(int index, std::optional<std::string_view> text)>& page) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document) return PdfFunctions::Opening::unreadable;
    if (document->is_locked()) return PdfFunctions::Opening::locked;
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> read(document->create_page(index));
        if (!read) {
            if (!page(index, std::nullopt)) break;
            continue;
        }
        // The callback gets a view into these bytes, valid only until it returns.
        const auto bytes = read->text().to_utf8();
        if (!page(index, std::string_view(bytes.data(), bytes.size()))) break;
    }
    // Stopping early still counts as opened.
    return PdfFunctions::Opening::opened;
}

} // namespace

} // namespace dravik

extern "C" __attribute__((visibility("default"))) const void* dravik_pdf_functions() {
    // Built on the first call, so poppler is silenced before a caller can open anything; being
    // static, the table outlives the call.
    static const dravik::PdfFunctions functions = [] {
        // A damaged file is left out like any unreadable one; poppler would also report it on standard error.
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return dravik::PdfFunctions{dravik::readPages};
    }();
    return &functions;
}
