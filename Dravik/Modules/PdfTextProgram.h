#pragma once

#include <cstddef>
#include <cstdint>

// dravik-pdf-text: the program that reads a dropped PDF's text apart from the reader, so that a PDF that
// holds poppler too long, or makes it take too much memory, is ended with the program instead of holding the
// reader. It takes the PDF as its standard input, an open file (never a path), reads it with the PDF module
// and writes what it finds to standard output as records, each a line that may announce bytes after it:
//   "page N\n" and N bytes: the UTF-8 text of the next page;
//   "unmade\n": the next page could not be made;
//   "opened\n", "locked\n" or "unreadable\n": how the document opened, last;
//   "failed N\n" and N bytes: why the PDF module could not be loaded, alone.
namespace dravik::PdfTextProgram {

inline constexpr const char* name = "dravik-pdf-text";
// The address space the program allows itself: poppler's allocations past it fail.
inline constexpr std::uint64_t addressSpaceLimit = 1ULL << 30;
// Processor seconds the program allows itself, should nobody be there any more to end it.
inline constexpr std::uint64_t processorSeconds = 60;
// Bytes of one page's text that are written at most, cut between characters.
inline constexpr std::size_t pageByteLimit = 4U << 20;
// The exit status when an allocation failed past the limit.
inline constexpr int memoryExit = 3;

} // namespace dravik::PdfTextProgram
