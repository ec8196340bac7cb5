#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Rag/DocumentDrop.h"

namespace dravik {

// Turns the files and folders the presenter dropped into plain-text documents for question answering.
// Synchronous, free of shared state, any thread but the main one (it reads files). What cannot be read is
// left out, with the reason; nothing throws but CancellationError. The input is hostile: every read, walk,
// unpacking and extraction is bounded in time and memory (a PDF's text is read by a program apart, ended at
// a time limit or when the drop is given up), no markup reaches the network or expands entities, and every
// file below a dropped folder is reached from the folder's descriptor, no link leading out of it.
namespace DocumentReader {

// Entries looked at per call: files, folders and unreadable entries alike.
inline constexpr size_t entryLimit = 200;
// User-perceived characters kept of one document.
inline constexpr size_t characterLimit = 40'000;
// Bytes read of a plain-text or html file.
inline constexpr std::uintmax_t textByteLimit = 4ULL << 20;
// Bytes read of an rtf file, whose pictures may stand before its text.
inline constexpr std::uintmax_t rtfByteLimit = 32ULL << 20;
// Files above this size are left out.
inline constexpr std::uintmax_t fileByteLimit = 200ULL << 20;
// Bytes unpacked from the body of a docx.
inline constexpr std::uintmax_t unpackedByteLimit = 64ULL << 20;
// Elements or groups nested in one another that a document may hold; below the markup library's own cap,
// so that a deeper one is told apart from a damaged one.
inline constexpr size_t nestingLimit = 200;

// Why a file is left out.
namespace Reason {
inline constexpr std::string_view notAccepted =
    "읽을 수 있는 형식이 아니에요 (txt·md·csv·pdf·docx·rtf·doc·html)";
inline constexpr std::string_view oldWord = "예전 Word 형식(.doc)이라 읽을 수 없어요 — docx로 저장해 주세요";
inline constexpr std::string_view unknownEncoding = "글자 인코딩을 알 수 없어요";
inline constexpr std::string_view notText = "글자가 아닌 데이터가 들어 있어요";
inline constexpr std::string_view scannedPdf = "스캔한 PDF라 글자가 없어요";
inline constexpr std::string_view lockedPdf = "암호가 걸린 PDF예요";
inline constexpr std::string_view tooDeep = "너무 깊게 겹친 문서예요";
inline constexpr std::string_view damaged = "손상됐거나 형식이 맞지 않아 열 수 없어요";
inline constexpr std::string_view empty = "빈 파일이에요";
inline constexpr std::string_view noText = "글자가 없어요";
inline constexpr std::string_view tooLarge = "200MB가 넘는 파일이에요";
inline constexpr std::string_view notAFile = "일반 파일이 아니에요";
inline constexpr std::string_view linkOut = "놓은 폴더 밖을 가리키는 링크예요";
inline constexpr std::string_view pastLimit = "한 번에 200개까지만 봐서 다 보지 못했어요";
// Its text stops partway: the archive or the markup breaks off.
inline constexpr std::string_view broken = "파일이 깨졌어요";
// The text lies past what is unpacked, read or held of one file.
inline constexpr std::string_view unfinished = "너무 커서 끝까지 읽지 않았어요";
inline constexpr std::string_view tooSlow = "읽는 데 너무 오래 걸려 끝까지 읽지 않았어요";
// Followed by the system's words for why ("권한이 없다").
inline constexpr std::string_view unopened = "열 수 없어요: ";
inline constexpr std::string_view unopenedFolder = "폴더를 열 수 없어요: ";
} // namespace Reason

// One path to read.
struct Entry {
    std::filesystem::path path;
    // The folder the presenter dropped that the walk found it in; empty for a path dropped itself.
    std::filesystem::path droppedFolder;
    // A folder: walked, not read.
    bool folder = false;
    // For a folder the walk could not enter, the errno.
    int unopened = 0;

    // The path below the dropped folder, or the file's name: the document's id and the name shown.
    std::filesystem::path name() const;
    bool operator==(const Entry&) const = default;
};

// The walk of the dropped paths.
struct Walk {
    std::vector<Entry> entries;
    // The dropped paths the walk stopped in at its limit, or did not reach.
    std::vector<std::filesystem::path> cut;
};

// The paths to read: each path as given; each folder walked deep from its descriptor (hidden files
// included, subfolders listed as entries too, links listed but never entered, a folder that cannot be
// entered listed with why); stops at `limit`.
Walk entries(const std::vector<std::filesystem::path>& paths, size_t limit = entryLimit);

// A name as the drop shows it: valid UTF-8 (a USB stick's Latin-1 bytes repaired), composed as people read
// it (NFC, so that a name saved decomposed is the same name), and on one line, its line breaks and other
// control characters written as escapes.
std::string shownName(const std::filesystem::path& name);

// The whitespace and line breaks trimmed off both ends, then the first `limit` user-perceived characters.
std::string trimmedAndCut(std::string_view text, size_t limit = characterLimit);

} // namespace DocumentReader

// Every readable document of the dropped paths in the order of the walk, ids and titles unique within the
// drop, and every file left out with its reason (folders are walked, and named only when they cannot be).
// Throws CancellationError once `token` is cancelled, having ended what it was reading.
vel::DocumentDrop readDocuments(const std::vector<std::filesystem::path>& paths,
                                const quarn::CancelToken& token = quarn::CancelToken::current());

// A file's reading: its document, or why it is left out.
struct DocumentReading {
    std::optional<vel::Corpus::Doc> doc;
    // Empty exactly when `doc` is there.
    std::string reason;
};

// One file as a document, by its lower-cased extension: txt, md, csv (TextEncoding: UTF-16 by its byte order
// mark, else valid UTF-8, else CP949 when it reads as Korean), pdf, docx, rtf, html, and doc holding RTF or
// HTML. The id is the file's name (shownName), the title that without its extension. A link is followed: the
// presenter chose it.
DocumentReading readDocument(const std::filesystem::path& path,
                             const quarn::CancelToken& token = quarn::CancelToken::current());

} // namespace dravik
