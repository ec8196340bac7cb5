#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Catalog/Corpus.h"

namespace dravik {

// Turns the files and folders the presenter dropped into plain-text documents for question answering.
// Synchronous, free of shared state, any thread but the main one (it reads files). Nothing throws: what
// cannot be read is left out. The input is hostile: every read, walk and unpacking is bounded, no markup
// reaches the network or expands entities, and no child program is started.
namespace DocumentReader {

// Entries looked at per call: files, folders and unreadable entries alike.
inline constexpr size_t entryLimit = 200;
// User-perceived characters kept of one document.
inline constexpr size_t characterLimit = 40'000;
// Bytes read of a plain-text or html file.
inline constexpr std::uintmax_t textByteLimit = 4ULL << 20;
// Bytes read of an rtf file, whose pictures may stand before its text.
inline constexpr std::uintmax_t rtfByteLimit = 32ULL << 20;
// Files above this size are skipped.
inline constexpr std::uintmax_t fileByteLimit = 200ULL << 20;
// Bytes unpacked from the body of a docx.
inline constexpr std::uintmax_t unpackedByteLimit = 64ULL << 20;

// The paths to read: each file as given; each folder walked deep (hidden files included, subfolders listed
// as entries too, symlinked folders not followed, unreadable folders passed over); stops at `limit`.
std::vector<std::filesystem::path> entries(const std::vector<std::filesystem::path>& paths,
                                           size_t limit = entryLimit);

// The whitespace and line breaks trimmed off both ends, then the first `limit` user-perceived characters.
std::string trimmedAndCut(std::string_view text, size_t limit = characterLimit);

} // namespace DocumentReader

// Every readable document of the dropped paths, in the order of the walk.
std::vector<vel::Corpus::Doc> readDocuments(const std::vector<std::filesystem::path>& paths);

// One file as a document, by its lower-cased extension: txt, md, csv (strict UTF-8), pdf, docx, rtf, html,
// and doc holding RTF or HTML. Nothing for another extension, an unreadable file or an empty text.
std::optional<vel::Corpus::Doc> readDocument(const std::filesystem::path& path);

} // namespace dravik
