// dravik-pdf-text < FILE.pdf
// Writes the text of the PDF on standard input page by page as the records of
// Dravik/Modules/PdfTextProgram.h.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "Dravik/Modules/PdfFunctions.h"
#include "Dravik/Modules/PdfTextProgram.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRAVIK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVIK_SANITIZED 1
#endif

namespace {

namespace PdfTextProgram = dravik::PdfTextProgram;
using dravik::PdfFunctions;

constexpr const char* usage = "usage: dravik-pdf-text < FILE.pdf\n"
                              "Writes the text of the PDF on standard input, page by page, for the document "
                              "reader.\n";

#ifndef DRAVIK_SANITIZED
// Pages of address space past which an abort is taken for memory running out; set before any is.
std::uint64_t nearlyAllPages = 0;

// Whether the address space is nearly used up. Safe in a signal handler.
bool nearlyOutOfSpace() {
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0) return false;
    char text[64] = {};
    const ssize_t got = ::read(statm, text, sizeof text - 1);
    ::close(statm);
    if (got <= 0) return false;
    std::uint64_t pages = 0;
    for (const char* digit = text; *digit >= '0' && *digit <= '9'; ++digit)
        pages = pages * 10 + static_cast<std::uint64_t>(*digit - '0');
    return nearlyAllPages > 0 && pages >= nearlyAllPages;
}
#endif

void limitSelf() {
    const rlimit processor{PdfTextProgram::processorSeconds, PdfTextProgram::processorSeconds};
    ::setrlimit(RLIMIT_CPU, &processor);
    std::set_new_handler([] { ::_exit(PdfTextProgram::memoryExit); });
    // A sanitizer's shadow memory is address space too: its builds are bounded by the reader's time limit.
#ifndef DRAVIK_SANITIZED
    // A lower bound set by whoever started the program stays.
    rlimit space{};
    ::getrlimit(RLIMIT_AS, &space);
    if (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > PdfTextProgram::addressSpaceLimit) {
        space = rlimit{PdfTextProgram::addressSpaceLimit, PdfTextProgram::addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &space);
    }
    nearlyAllPages = space.rlim_cur / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 10 * 9;
    // poppler's own allocator aborts when memory runs out; an abort for any other reason goes on as one
    // once the handler returns.
    std::signal(SIGABRT, [](int) {
        if (nearlyOutOfSpace()) ::_exit(PdfTextProgram::memoryExit);
    });
#endif
}

// False once the reader is gone.
bool write(std::string_view bytes) {
    return quarn::writeAll(STDOUT_FILENO, bytes);
}

bool writeRecord(std::string_view kind, std::string_view bytes) {
    return write(std::string(kind) + " " + std::to_string(bytes.size()) + "\n") && write(bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        (help ? std::cout : std::cerr) << usage;
        return help ? 0 : 2;
    }
    limitSelf();
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) return write("unreadable\n") ? 0 : 1;
    PdfFunctions::Opening opening = PdfFunctions::Opening::unreadable;
    try {
        const auto& functions = quarn::OwnModule::loaded<PdfFunctions>();
        // poppler opens the file anew through its descriptor, with an offset of its own.
        opening = functions.readPages("/proc/self/fd/0", [](int, std::optional<std::string_view> text) {
            if (!text) return write("unmade\n");
            const std::string_view kept =
                text->substr(0, quarn::Unicode::completeUTF8Length(
                                    text->substr(0, std::min(text->size(), PdfTextProgram::pageByteLimit))));
            return writeRecord("page", kept);
        });
    } catch (const quarn::QuarnError& error) {
        return writeRecord("failed", error.message) ? 0 : 1;
    }
    switch (opening) {
    case PdfFunctions::Opening::opened:
        return write("opened\n") ? 0 : 1;
    case PdfFunctions::Opening::locked:
        return write("locked\n") ? 0 : 1;
    case PdfFunctions::Opening::unreadable:
        break;
    }
    return write("unreadable\n") ? 0 : 1;
}
