#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "QuarnSupport/CancelToken.h"

namespace dravik {

// The text of a dropped PDF, page by page, read by the program apart (Dravik/Modules/PdfTextProgram.h):
// poppler may take minutes and gigabytes over one page that draws the same text many times, and nothing
// cuts a page's extraction short but the end of the program doing it. Any thread but the main one.
namespace PdfPages {

// How long one PDF may take to give its text.
inline constexpr std::chrono::seconds timeLimit{5};

enum class Ending {
    // Every page was handed over.
    read,
    // The receiver wanted no more.
    stopped,
    locked,
    // Not a PDF poppler can open.
    unreadable,
    // The program ended before the document's end, without saying why: poppler met what it could not take.
    broken,
    // Past the time limit.
    tooSlow,
    // Past the memory the program allows itself.
    tooLarge,
    // The program could not do its work; `failure` says why.
    failed,
};

struct Reading {
    Ending ending = Ending::read;
    // Pages that poppler could not make (a broken page tree), and pages handed over.
    int unmadePages = 0;
    int pages = 0;
    std::string failure;
};

// The program: beside the running program when installed, else in the build's folder of modules.
std::filesystem::path program();

// Reads the PDF open as `descriptor` (a regular file; its offset is left alone), handing the text of each
// page to `page` as it comes until `page` returns false. Ends the program at the time limit, when `page`
// wants no more, and when `token` is cancelled: then it throws CancellationError once the program has ended.
Reading read(int descriptor, const std::function<bool(std::string_view text)>& page,
             const quarn::CancelToken& token = quarn::CancelToken::current());

} // namespace PdfPages

} // namespace dravik
