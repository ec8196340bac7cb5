#include "Dravik/Model/App/DocumentReader.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <archive.h>
#include <archive_entry.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Dravik/Modules/PdfFunctions.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/Graphemes.h"

namespace dravik {

namespace fs = std::filesystem;

namespace {

// MARK: - Text helpers

std::string readerLower(std::string text) {
    for (char& character : text) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    return text;
}

std::string readerUpper(std::string text) {
    for (char& character : text) {
        if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    }
    return text;
}

// Whether `text` is strict UTF-8 (no overlong forms, surrogates or scalars beyond U+10FFFF) and `good` holds
// for each of its scalars.
template <typename Good> bool readerEveryScalar(std::string_view text, Good good) {
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0 || !good(scalar)) return false;
    }
    return true;
}

bool readerValidUTF8(std::string_view text) {
    return readerEveryScalar(text, [](UChar32) { return true; });
}

// Drops an incomplete sequence that a byte limit cut off at the end.
void readerCutToBoundary(std::string& text) {
    size_t start = text.size();
    size_t back = 0;
    while (start > 0 && back < 4) {
        --start;
        ++back;
        const auto byte = static_cast<uint8_t>(text[start]);
        if ((byte & 0xC0) != 0x80) {
            const size_t needed = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
            if (needed > back) text.resize(start);
            return;
        }
    }
}

// Byte offset past the leading white space and line breaks.
size_t readerLeadingSpaceEnd(std::string_view text) {
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset < length) {
        const int32_t before = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar)) return static_cast<size_t>(before);
    }
    return text.size();
}

// Byte length without the trailing white space and line breaks.
size_t readerTrailingSpaceStart(std::string_view text) {
    auto offset = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (offset > 0) {
        const int32_t after = offset;
        UChar32 scalar = 0;
        U8_PREV(bytes, 0, offset, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar)) return static_cast<size_t>(after);
    }
    return 0;
}

// The text an extractor collects. It says when enough is collected, so that a large document is not
// converted whole only to be cut.
class ReaderSink {
  public:
    void append(std::string_view piece) { text_.append(piece); }
    void append(char character) { text_.push_back(character); }
    // Past the character limit after the leading white space, or past the byte limit of a text.
    bool full() {
        if (text_.size() < nextCheck_) return false;
        if (text_.size() >= DocumentReader::textByteLimit) return stopped_ = true;
        nextCheck_ = text_.size() + 16 * 1024;
        const std::string_view held(text_);
        const auto body = held.substr(readerLeadingSpaceEnd(held));
        if (body.size() <= DocumentReader::characterLimit) return false;
        stopped_ =
            vel::graphemeCount(body, DocumentReader::characterLimit + 1) > DocumentReader::characterLimit;
        return stopped_;
    }
    // Whether the text stops before the document's end.
    bool stopped() const { return stopped_; }
    std::string& text() { return text_; }

  private:
    std::string text_;
    size_t nextCheck_ = DocumentReader::characterLimit;
    bool stopped_ = false;
};

// MARK: - Files

// What an extractor gives: the text, or why there is none.
struct ReaderText {
    std::optional<std::string> text;
    std::string_view reason;

    static ReaderText of(std::string text) { return ReaderText{std::move(text), {}}; }
    static ReaderText leftOut(std::string_view reason) { return ReaderText{std::nullopt, reason}; }
};

// Whether `path` is `folder` or below it; both resolved.
bool readerWithin(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// A regular file opened without following a FIFO or a device into a blocking read, nor, unless asked to,
// a link; `problem` says why it cannot be read as a file. With `within` (a resolved folder), a file that
// turns out to be elsewhere once open (a link changed since it was looked at) is not read.
class ReaderFile {
  public:
    ReaderFile(const fs::path& path, bool followLink, const std::optional<fs::path>& within = std::nullopt) {
        const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
        descriptor_ = ::open(path.c_str(), flags);
        if (descriptor_ < 0) {
            // Not following links, a link met where the walk found none may lead anywhere.
            if (errno == ELOOP && !followLink) {
                problem_ = DocumentReader::Reason::linkOut;
            } else {
                problem_ = std::string(DocumentReader::Reason::unopened) + quarn::systemErrorText(errno);
            }
            return;
        }
        if (within) {
            std::error_code error;
            const fs::path opened = fs::read_symlink(procPath(), error);
            if (error || !readerWithin(opened, *within)) {
                problem_ = DocumentReader::Reason::linkOut;
                return;
            }
        }
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem_ = DocumentReader::Reason::notAFile;
        } else if (static_cast<std::uintmax_t>(info.st_size) > DocumentReader::fileByteLimit) {
            problem_ = DocumentReader::Reason::tooLarge;
        } else if (info.st_size == 0) {
            problem_ = DocumentReader::Reason::empty;
        }
        size_ = static_cast<std::uintmax_t>(info.st_size);
    }
    ~ReaderFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    ReaderFile(const ReaderFile&) = delete;
    ReaderFile& operator=(const ReaderFile&) = delete;

    // Empty when the file can be read.
    const std::string& problem() const { return problem_; }
    int descriptor() const { return descriptor_; }
    // The same open file by a path, for libraries that open by name.
    std::string procPath() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

    // Up to `limit` bytes from the start; `whole` tells whether that was the whole file.
    std::optional<std::string> readPrefix(std::uintmax_t limit, bool& whole) const {
        std::string data;
        data.resize(static_cast<size_t>(std::min(size_, limit)));
        size_t filled = 0;
        while (filled < data.size()) {
            const ssize_t got =
                ::pread(descriptor_, data.data() + filled, data.size() - filled, static_cast<off_t>(filled));
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
        data.resize(filled);
        whole = size_ <= limit;
        return data;
    }

  private:
    int descriptor_ = -1;
    std::uintmax_t size_ = 0;
    std::string problem_;
};

// MARK: - Plain text

// A control character other than tab and line breaks (C0, DEL, C1): a binary file, even one that happens
// to be valid UTF-8 (a file of zero bytes) or a markup file of escaped ones, would otherwise become a
// document of empty boxes.
bool readerHoldsControls(std::string_view text) {
    for (size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
        if (byte == 0x7F) return true;
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Every character one for public interchange: assigned, not private use, and no control but tab and line
// breaks. A text decoded by a guessed encoding is taken only then; a wrong guess gives such characters.
bool readerInterchangeable(std::string_view text) {
    return readerEveryScalar(text, [](UChar32 scalar) {
        if (scalar == '\t' || scalar == '\n' || scalar == '\r') return true;
        switch (u_charType(scalar)) {
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_CONTROL_CHAR:
            return false;
        default:
            return true;
        }
    });
}

// A plain-text file's bytes as UTF-8: UTF-16 in the order its byte order mark says (what Windows Notepad
// saves as "유니코드"); else UTF-8, with or without its mark; else CP949, the Korean Windows code page that
// holds EUC-KR, when that decodes cleanly. `whole` is false for the start of a longer file.
std::optional<std::string> readerDecodedText(std::string_view bytes, bool whole) {
    if (bytes.starts_with("\xFF\xFE")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16LE", whole);
    if (bytes.starts_with("\xFE\xFF")) return quarn::Unicode::decoded(bytes.substr(2), "UTF-16BE", whole);
    std::string_view utf8 = whole ? bytes : bytes.substr(0, quarn::Unicode::completeUTF8Length(bytes));
    if (readerValidUTF8(utf8)) {
        if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
        return std::string(utf8);
    }
    auto korean = quarn::Unicode::decoded(bytes, "windows-949", whole);
    if (!korean || !readerInterchangeable(*korean)) return std::nullopt;
    return korean;
}

ReaderText readerPlainText(const ReaderFile& file) {
    bool whole = false;
    auto bytes = file.readPrefix(DocumentReader::textByteLimit, whole);
    if (!bytes) return ReaderText::leftOut(DocumentReader::Reason::damaged);
    auto text = readerDecodedText(*bytes, whole);
    if (!text) return ReaderText::leftOut(DocumentReader::Reason::unknownEncoding);
    return ReaderText::of(std::move(*text));
}

// MARK: - Markup (libxml2)

// No parse of ours may load anything from outside the document: no DTD, no external entity, no network.
xmlParserInputPtr readerRefuseEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// Errors stay silent; the one that stops a document for nesting past the library's own depth is noted in
// the flag `deep` points to.
void readerNoteDepthError(void* deep, xmlErrorPtr error) {
    if (error != nullptr && error->code == XML_ERR_INTERNAL_ERROR &&
        error->int1 == static_cast<int>(xmlParserMaxDepth))
        *static_cast<bool*>(deep) = true;
}

void readerPrepareLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(readerRefuseEntity);
    });
}

constexpr int readerXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool readerIsWord(const xmlChar* uri) {
    return uri != nullptr && std::strcmp(reinterpret_cast<const char*>(uri),
                                         "http://schemas.openxmlformats.org/wordprocessingml/2006/main") == 0;
}

struct ReaderArchiveInput {
    archive* source = nullptr;
    std::uintmax_t unpacked = 0;
};

int readerArchiveRead(void* context, char* buffer, int length) {
    auto& input = *static_cast<ReaderArchiveInput*>(context);
    // Past the cap the body counts as damaged: what was read so far is kept.
    if (input.unpacked >= DocumentReader::unpackedByteLimit) return -1;
    const auto room = static_cast<size_t>(std::min<std::uintmax_t>(
        static_cast<std::uintmax_t>(length), DocumentReader::unpackedByteLimit - input.unpacked));
    const la_ssize_t got = archive_read_data(input.source, buffer, room);
    if (got < 0) return -1;
    input.unpacked += static_cast<std::uintmax_t>(got);
    return static_cast<int>(got);
}

// The paragraphs of a docx body: w:t text, w:tab, w:br and w:cr, a line per w:p. Streamed from the
// archive, never unpacked whole.
ReaderText readerDocx(const ReaderFile& file) {
    const auto damaged = ReaderText::leftOut(DocumentReader::Reason::damaged);
    std::unique_ptr<archive, int (*)(archive*)> zip(archive_read_new(), archive_read_free);
    if (!zip) return damaged;
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_fd(zip.get(), file.descriptor(), 64 * 1024) != ARCHIVE_OK) return damaged;
    archive_entry* entry = nullptr;
    bool found = false;
    // A damaged or hostile archive may list entries without end.
    for (int listed = 0; listed < 10'000 && archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK;
         ++listed) {
        const char* name = archive_entry_pathname(entry);
        if (name != nullptr && std::strcmp(name, "word/document.xml") == 0) {
            found = true;
            break;
        }
    }
    if (!found) return damaged;

    ReaderArchiveInput input{.source = zip.get()};
    xmlTextReaderPtr reader =
        xmlReaderForIO(readerArchiveRead, nullptr, &input, "document.xml", nullptr, readerXmlOptions);
    if (reader == nullptr) return damaged;
    bool deep = false;
    xmlTextReaderSetStructuredErrorHandler(reader, readerNoteDepthError, &deep);
    ReaderSink sink;
    bool inText = false;
    while (!deep && xmlTextReaderRead(reader) == 1) {
        if (static_cast<size_t>(xmlTextReaderDepth(reader)) > DocumentReader::nestingLimit) {
            deep = true;
            break;
        }
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT) {
            if (!readerIsWord(xmlTextReaderConstNamespaceUri(reader))) continue;
            const std::string_view name(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader)));
            const bool opens = type == XML_READER_TYPE_ELEMENT;
            const bool empty = opens && xmlTextReaderIsEmptyElement(reader) == 1;
            if (name == "t") {
                inText = opens && !empty;
            } else if (opens && name == "tab") {
                sink.append('\t');
            } else if (opens && (name == "br" || name == "cr")) {
                sink.append('\n');
            } else if (name == "p" && (!opens || empty)) {
                sink.append('\n');
            }
        } else if (inText &&
                   (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
                    type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE)) {
            if (const xmlChar* value = xmlTextReaderConstValue(reader))
                sink.append(reinterpret_cast<const char*>(value));
        }
        if (sink.full()) break;
    }
    xmlFreeTextReader(reader);
    if (deep) return ReaderText::leftOut(DocumentReader::Reason::tooDeep);
    return ReaderText::of(std::move(sink.text()));
}

bool readerHtmlSkipped(std::string_view name) {
    return name == "script" || name == "style" || name == "head" || name == "template";
}

bool readerHtmlBlock(std::string_view name) {
    static constexpr std::array<std::string_view, 27> blocks{
        "p",      "div",    "br", "li", "ul",    "ol",    "h1",         "h2",      "h3",
        "h4",     "h5",     "h6", "tr", "table", "pre",   "blockquote", "section", "article",
        "header", "footer", "dt", "dd", "hr",    "title", "main",       "nav",     "address"};
    return std::find(blocks.begin(), blocks.end(), name) != blocks.end();
}

void readerHtmlBreak(ReaderSink& sink) {
    auto& text = sink.text();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

// The visible text of an html page, white space folded as a browser does, script and style left out.
ReaderText readerHtmlText(std::string_view markup) {
    // Without a declared encoding libxml2 takes Latin-1; text that is valid UTF-8 is read as UTF-8.
    const char* encoding = readerValidUTF8(markup) ? "UTF-8" : nullptr;
    htmlDocPtr document =
        htmlReadMemory(markup.data(), static_cast<int>(markup.size()), "document.html", encoding,
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
    if (document == nullptr) return ReaderText::leftOut(DocumentReader::Reason::damaged);
    ReaderSink sink;
    int preformatted = 0;
    const auto nameOf = [](xmlNodePtr node) {
        return node->name != nullptr ? std::string_view(reinterpret_cast<const char*>(node->name))
                                     : std::string_view();
    };
    const auto shown = [&](xmlNodePtr node) {
        return node->type == XML_ELEMENT_NODE && !readerHtmlSkipped(nameOf(node));
    };
    const auto enter = [&](xmlNodePtr node) {
        if (shown(node)) {
            if (readerHtmlBlock(nameOf(node))) readerHtmlBreak(sink);
            if (nameOf(node) == "pre") ++preformatted;
            return true;
        }
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
            node->content != nullptr) {
            const std::string_view content(reinterpret_cast<const char*>(node->content));
            if (preformatted > 0) {
                sink.append(content);
                return false;
            }
            auto& text = sink.text();
            for (const char character : content) {
                const bool space = character == ' ' || character == '\n' || character == '\t' ||
                                   character == '\r' || character == '\f';
                if (!space) {
                    text.push_back(character);
                } else if (!text.empty() && text.back() != ' ' && text.back() != '\n') {
                    text.push_back(' ');
                }
            }
        }
        return false;
    };
    const auto leave = [&](xmlNodePtr node) {
        if (!shown(node)) return;
        const auto name = nameOf(node);
        if (name == "pre") --preformatted;
        if (name == "td" || name == "th") sink.append('\t');
        if (readerHtmlBlock(name)) readerHtmlBreak(sink);
    };
    // Depth-first without recursion: a hostile page may nest deeper than the stack allows.
    xmlNodePtr root = xmlDocGetRootElement(document);
    xmlNodePtr node = root;
    size_t depth = 0;
    bool deep = false;
    while (node != nullptr && !sink.full()) {
        if (enter(node) && node->children != nullptr) {
            if (++depth > DocumentReader::nestingLimit) {
                deep = true;
                break;
            }
            node = node->children;
            continue;
        }
        leave(node);
        while (node != root && node->next == nullptr) {
            node = node->parent;
            --depth;
            leave(node);
        }
        node = node == root ? nullptr : node->next;
    }
    xmlFreeDoc(document);
    if (deep) return ReaderText::leftOut(DocumentReader::Reason::tooDeep);
    return ReaderText::of(std::move(sink.text()));
}

// MARK: - RTF

// A small reader of rich text: paragraphs, tabs, \'hh bytes in the document's or the font's code page,
// \uN characters with their fallbacks, and the destinations that hold no text left out.
class RtfExtractor {
  public:
    RtfExtractor(std::string_view input, ReaderSink& sink) : input_(input), sink_(sink) {
        groups_.push_back(Group{});
    }
    ~RtfExtractor() {
        for (auto& [codepage, converter] : converters_) {
            if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
        }
    }
    RtfExtractor(const RtfExtractor&) = delete;
    RtfExtractor& operator=(const RtfExtractor&) = delete;

    void run() {
        while (position_ < input_.size() && !sink_.full()) {
            const char character = input_[position_++];
            if (character == '{') {
                flushBytes();
                // A hostile file may open groups without end.
                if (groups_.size() > DocumentReader::nestingLimit) {
                    deep_ = true;
                    break;
                }
                groups_.push_back(groups_.back());
            } else if (character == '}') {
                flushBytes();
                if (groups_.size() > 1) groups_.pop_back();
                fallback_ = 0;
            } else if (character == '\\') {
                control();
            } else if (character == '\r' || character == '\n') {
                continue;
            } else {
                emitCharacter(static_cast<unsigned char>(character));
            }
        }
        flushBytes();
    }

    // The groups nested past the limit; `run` stopped there.
    bool tooDeep() const { return deep_; }

  private:
    struct Group {
        bool skip = false;
        int uc = 1;
        int font = -1;
        // Inside the font table, where \f and \fcharset name each font's character set.
        bool inFontTable = false;
    };

    Group& top() { return groups_.back(); }

    void control() {
        if (position_ >= input_.size()) return;
        const char first = input_[position_];
        if (!std::isalpha(static_cast<unsigned char>(first))) {
            ++position_;
            switch (first) {
            case '\'': {
                if (position_ + 2 > input_.size()) return;
                const int high = hexValue(input_[position_]);
                const int low = hexValue(input_[position_ + 1]);
                position_ += 2;
                if (high < 0 || low < 0) return;
                if (fallback_ > 0) {
                    --fallback_;
                    return;
                }
                if (!top().skip) bytes_.push_back(static_cast<char>(high * 16 + low));
                return;
            }
            case '*':
                top().skip = true;
                return;
            case '~':
                emitText("\u00A0");
                return;
            case '_':
                emitText("-");
                return;
            case '\n':
            case '\r':
                emitText("\n");
                return;
            case '\\':
            case '{':
            case '}':
                emitCharacter(static_cast<unsigned char>(first));
                return;
            default:
                return;
            }
        }
        const size_t start = position_;
        while (position_ < input_.size() && position_ - start < 32 &&
               std::isalpha(static_cast<unsigned char>(input_[position_])))
            ++position_;
        const std::string_view word = input_.substr(start, position_ - start);
        std::optional<long> parameter;
        bool negative = false;
        if (position_ < input_.size() && input_[position_] == '-') {
            negative = true;
            ++position_;
        }
        long value = 0;
        size_t digits = 0;
        while (position_ < input_.size() && digits < 10 &&
               std::isdigit(static_cast<unsigned char>(input_[position_]))) {
            value = value * 10 + (input_[position_++] - '0');
            ++digits;
        }
        if (digits > 0) parameter = negative ? -value : value;
        if (position_ < input_.size() && input_[position_] == ' ') ++position_;
        word_(word, parameter);
    }

    void word_(std::string_view word, std::optional<long> parameter) {
        static constexpr std::array<std::string_view, 36> skipped{"fonttbl",
                                                                  "colortbl",
                                                                  "stylesheet",
                                                                  "info",
                                                                  "pict",
                                                                  "object",
                                                                  "header",
                                                                  "footer",
                                                                  "headerl",
                                                                  "headerr",
                                                                  "headerf",
                                                                  "footerl",
                                                                  "footerr",
                                                                  "footerf",
                                                                  "fldinst",
                                                                  "themedata",
                                                                  "colorschememapping",
                                                                  "latentstyles",
                                                                  "datastore",
                                                                  "xmlnstbl",
                                                                  "listtable",
                                                                  "listoverridetable",
                                                                  "rsidtbl",
                                                                  "generator",
                                                                  "pgdsctbl",
                                                                  "filetbl",
                                                                  "revtbl",
                                                                  "userprops",
                                                                  "xe",
                                                                  "tc",
                                                                  "private",
                                                                  "nonshppict",
                                                                  "blipuid",
                                                                  "mmathPr",
                                                                  "template",
                                                                  "bkmkstart"};
        if (word == "fonttbl") {
            flushBytes();
            top().skip = true;
            top().inFontTable = true;
            return;
        }
        if (std::find(skipped.begin(), skipped.end(), word) != skipped.end()) {
            flushBytes();
            top().skip = true;
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            emitText("\n");
        } else if (word == "tab" || word == "cell") {
            emitText("\t");
        } else if (word == "emdash") {
            emitText("\u2014");
        } else if (word == "endash") {
            emitText("\u2013");
        } else if (word == "bullet") {
            emitText("\u2022");
        } else if (word == "lquote") {
            emitText("\u2018");
        } else if (word == "rquote") {
            emitText("\u2019");
        } else if (word == "ldblquote") {
            emitText("\u201C");
        } else if (word == "rdblquote") {
            emitText("\u201D");
        } else if (word == "ansicpg" && parameter) {
            flushBytes();
            codepage_ = static_cast<int>(*parameter);
        } else if (word == "uc" && parameter) {
            top().uc = static_cast<int>(std::clamp<long>(*parameter, 0, 16));
        } else if (word == "u" && parameter) {
            long unit = *parameter;
            if (unit < 0) unit += 65536;
            emitUnit(static_cast<char32_t>(unit & 0xFFFF));
            fallback_ = top().uc;
        } else if (word == "bin" && parameter) {
            position_ =
                std::min(input_.size(), position_ + static_cast<size_t>(std::max<long>(*parameter, 0)));
        } else if (word == "f" && parameter) {
            flushBytes();
            if (top().inFontTable) {
                definingFont_ = static_cast<int>(*parameter);
            } else {
                top().font = static_cast<int>(*parameter);
            }
        } else if (word == "fcharset" && parameter && definingFont_) {
            if (fontCharsets_.size() < 4096) fontCharsets_[*definingFont_] = static_cast<int>(*parameter);
        }
    }

    static int hexValue(char character) {
        if (character >= '0' && character <= '9') return character - '0';
        if (character >= 'a' && character <= 'f') return character - 'a' + 10;
        if (character >= 'A' && character <= 'F') return character - 'A' + 10;
        return -1;
    }

    void emitCharacter(unsigned char character) {
        if (fallback_ > 0) {
            --fallback_;
            return;
        }
        if (top().skip) return;
        if (character >= 0x80) {
            // Raw bytes beyond ASCII belong to the code page like \'hh.
            bytes_.push_back(static_cast<char>(character));
            return;
        }
        flushBytes();
        sink_.append(static_cast<char>(character));
    }

    void emitText(std::string_view text) {
        if (top().skip) return;
        flushBytes();
        sink_.append(text);
    }

    void emitUnit(char32_t unit) {
        if (top().skip) return;
        flushBytes();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_ = unit;
            return;
        }
        char32_t scalar = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high_ == 0) return;
            scalar = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
        }
        high_ = 0;
        std::array<uint8_t, 4> encoded{};
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(encoded.data(), length, 4, static_cast<UChar32>(scalar), failed);
        if (!failed) sink_.append(std::string_view(reinterpret_cast<const char*>(encoded.data()), length));
    }

    int currentCodepage() const {
        const int font = groups_.back().font;
        const auto charset = fontCharsets_.find(font);
        if (charset == fontCharsets_.end()) return codepage_;
        switch (charset->second) {
        case 128:
            return 932;
        case 129:
            return 949;
        case 130:
            return 1361;
        case 134:
            return 936;
        case 136:
            return 950;
        case 161:
            return 1253;
        case 162:
            return 1254;
        case 163:
            return 1258;
        case 177:
            return 1255;
        case 178:
            return 1256;
        case 186:
            return 1257;
        case 204:
            return 1251;
        case 222:
            return 874;
        case 238:
            return 1250;
        default:
            return codepage_;
        }
    }

    iconv_t converter(int codepage) {
        auto known = converters_.find(codepage);
        if (known != converters_.end()) return known->second;
        const std::string name = "CP" + std::to_string(codepage);
        iconv_t made = iconv_open("UTF-8", name.c_str());
        converters_[codepage] = made;
        return made;
    }

    void flushBytes() {
        if (bytes_.empty()) return;
        std::string pending;
        pending.swap(bytes_);
        const int codepage = currentCodepage();
        if (codepage == 65001) {
            if (readerValidUTF8(pending)) sink_.append(pending);
            return;
        }
        iconv_t convert = converter(codepage);
        if (convert == reinterpret_cast<iconv_t>(-1)) return;
        iconv(convert, nullptr, nullptr, nullptr, nullptr);
        std::string out(pending.size() * 4 + 8, '\0');
        char* in = pending.data();
        size_t inLeft = pending.size();
        char* outPointer = out.data();
        size_t outLeft = out.size();
        while (inLeft > 0) {
            if (iconv(convert, &in, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) break;
            // A byte the code page does not map is passed over.
            ++in;
            --inLeft;
        }
        out.resize(out.size() - outLeft);
        sink_.append(out);
    }

    std::string_view input_;
    ReaderSink& sink_;
    size_t position_ = 0;
    std::vector<Group> groups_;
    std::string bytes_;
    int codepage_ = 1252;
    int fallback_ = 0;
    char32_t high_ = 0;
    std::optional<int> definingFont_;
    std::map<int, int> fontCharsets_;
    std::map<int, iconv_t> converters_;
    bool deep_ = false;
};

ReaderText readerRtfText(std::string_view rtf) {
    ReaderSink sink;
    RtfExtractor extractor(rtf, sink);
    extractor.run();
    if (extractor.tooDeep()) return ReaderText::leftOut(DocumentReader::Reason::tooDeep);
    return ReaderText::of(std::move(sink.text()));
}

// MARK: - Detection

enum class ReaderMarkup { rtf, html, other };

ReaderMarkup readerSniff(std::string_view data) {
    size_t start = data.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < data.size() && std::isspace(static_cast<unsigned char>(data[start])))
        ++start;
    const std::string head = readerLower(std::string(data.substr(start, 1024)));
    if (head.rfind("{\\rtf", 0) == 0) return ReaderMarkup::rtf;
    if (head.rfind("<!doctype html", 0) == 0 || head.find("<html") != std::string::npos)
        return ReaderMarkup::html;
    return ReaderMarkup::other;
}

// MARK: - PDF

// poppler is loaded on the first PDF; when it cannot be, its QuarnError names why the file is left out.
ReaderText readerPdf(const ReaderFile& file) {
    ReaderSink sink;
    const auto page = [&](int index, std::string_view text) {
        if (index > 0) sink.append('\n');
        // poppler ends a page with a form feed: a page break, which is a line break in plain text.
        std::string lines(text);
        std::replace(lines.begin(), lines.end(), '\f', '\n');
        sink.append(lines);
        return !sink.full();
    };
    switch (quarn::OwnModule::loaded<PdfFunctions>().readPages(file.procPath(), page)) {
    case PdfFunctions::Opening::opened:
        return ReaderText::of(std::move(sink.text()));
    case PdfFunctions::Opening::locked:
        return ReaderText::leftOut(DocumentReader::Reason::lockedPdf);
    case PdfFunctions::Opening::unreadable:
        break;
    }
    return ReaderText::leftOut(DocumentReader::Reason::damaged);
}

// MARK: - Reading by kind

ReaderText readerMarkupFile(const ReaderFile& file, std::uintmax_t limit, const std::string& extension) {
    bool whole = false;
    auto data = file.readPrefix(limit, whole);
    if (!data) return ReaderText::leftOut(DocumentReader::Reason::damaged);
    switch (readerSniff(*data)) {
    case ReaderMarkup::rtf:
        return readerRtfText(*data);
    case ReaderMarkup::html: {
        if (!whole) readerCutToBoundary(*data);
        return readerHtmlText(*data);
    }
    case ReaderMarkup::other:
        break;
    }
    if (extension == "html") return readerHtmlText(*data);
    // A doc that is neither RTF nor HTML is Word's own binary format of before 2007.
    if (extension == "doc") return ReaderText::leftOut(DocumentReader::Reason::oldWord);
    return ReaderText::leftOut(DocumentReader::Reason::damaged);
}

ReaderText readerText(const ReaderFile& file, const std::string& extension) {
    if (extension == "txt" || extension == "md" || extension == "csv") return readerPlainText(file);
    readerPrepareLibraries();
    if (extension == "pdf") return readerPdf(file);
    if (extension == "docx") return readerDocx(file);
    if (extension == "rtf" || extension == "doc")
        return readerMarkupFile(file, DocumentReader::rtfByteLimit, extension);
    return readerMarkupFile(file, DocumentReader::textByteLimit, extension);
}

bool readerAccepted(const std::string& extension) {
    static constexpr std::array<std::string_view, 8> accepted{"txt",  "md",  "csv", "pdf",
                                                              "docx", "rtf", "doc", "html"};
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

DocumentReading readerLeftOut(std::string_view reason) {
    return DocumentReading{.doc = std::nullopt, .reason = std::string(reason)};
}

// The file at `path` as the document `name` (its name, or its path below the dropped folder).
DocumentReading readerFile(const fs::path& path, const fs::path& name, bool followLink,
                           const std::optional<fs::path>& within = std::nullopt) {
    const std::string extension =
        readerLower(name.extension().empty() ? std::string() : name.extension().string().substr(1));
    if (!readerAccepted(extension)) return readerLeftOut(DocumentReader::Reason::notAccepted);
    ReaderFile file(path, followLink, within);
    if (!file.problem().empty()) return readerLeftOut(file.problem());
    ReaderText read;
    try {
        read = readerText(file, extension);
    } catch (const quarn::QuarnError& error) {
        return readerLeftOut(error.message);
    } catch (...) {
        // A reader library that throws on a damaged file.
        return readerLeftOut(DocumentReader::Reason::damaged);
    }
    if (!read.text) return readerLeftOut(read.reason);
    // Checked on what was extracted, whatever the kind: an RTF of escaped NULs or an HTML of "&#1;" is a
    // binary file as much as a text file of them is.
    if (readerHoldsControls(*read.text)) return readerLeftOut(DocumentReader::Reason::notText);
    std::string cut = DocumentReader::trimmedAndCut(*read.text);
    if (cut.empty())
        return readerLeftOut(extension == "pdf" ? DocumentReader::Reason::scannedPdf
                                                : DocumentReader::Reason::noText);
    // A name is bytes (a USB stick's Latin-1 names among them); what is shown and sent is valid UTF-8.
    return DocumentReading{.doc = vel::Corpus::Doc{.id = quarn::Unicode::repairUTF8(name.generic_string()),
                                                   .title = quarn::Unicode::repairUTF8(
                                                       (name.parent_path() / name.stem()).generic_string()),
                                                   .kind = readerUpper(extension),
                                                   .text = std::move(cut)},
                           .reason = {}};
}

// An entry of the walk as a document, or why it is left out; none for a folder, which the walk enters.
std::optional<DocumentReading> readerEntry(const DocumentReader::Entry& entry) {
    // What the presenter dropped is read as given, a link too: they chose it.
    if (entry.droppedFolder.empty()) return readerFile(entry.path, entry.name(), true);
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0)
        return readerLeftOut(std::string(DocumentReader::Reason::unopened) + quarn::systemErrorText(errno));
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    if (!S_ISLNK(info.st_mode)) return readerFile(entry.path, entry.name(), false);
    // A link is followed only to a place inside the dropped folder, resolved as the system resolves it
    // (every link on the way, "..", absolute targets). One that resolves nowhere (dangling, a loop) is
    // left to the open to say why.
    std::error_code error;
    const fs::path folder = fs::canonical(entry.droppedFolder, error);
    if (error) return readerLeftOut(DocumentReader::Reason::linkOut);
    const fs::path target = fs::canonical(entry.path, error);
    if (!error && !readerWithin(target, folder)) return readerLeftOut(DocumentReader::Reason::linkOut);
    // A link to a folder of the same tree: the walk enters the folder itself.
    if (!error && fs::is_directory(target, error)) return std::nullopt;
    return readerFile(entry.path, entry.name(), true, folder);
}

} // namespace

// MARK: - Public

namespace DocumentReader {

fs::path Entry::name() const {
    if (droppedFolder.empty()) return path.filename();
    return path.lexically_relative(droppedFolder);
}

Walk entries(const std::vector<fs::path>& paths, size_t limit) {
    Walk walk;
    for (const auto& path : paths) {
        if (walk.entries.size() >= limit) {
            walk.cut.push_back(path);
            continue;
        }
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            walk.entries.push_back(Entry{.path = path, .droppedFolder = {}});
            continue;
        }
        // Symlinked folders inside are listed, not followed: no loops, no walking out of the dropped tree.
        fs::recursive_directory_iterator folder(path, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (const fs::recursive_directory_iterator end; folder != end;) {
            if (walk.entries.size() >= limit) {
                walk.cut.push_back(path);
                break;
            }
            walk.entries.push_back(Entry{.path = folder->path(), .droppedFolder = path});
            folder.increment(error);
            if (error) break;
        }
    }
    return walk;
}

std::string trimmedAndCut(std::string_view text, size_t limit) {
    const size_t start = readerLeadingSpaceEnd(text);
    std::string_view body = text.substr(start);
    body = body.substr(0, readerTrailingSpaceStart(body));
    return std::string(body.substr(0, vel::graphemePrefixLength(body, limit)));
}

} // namespace DocumentReader

DocumentReading readDocument(const fs::path& path) {
    return readerFile(path, path.filename(), true);
}

vel::DocumentDrop readDocuments(const std::vector<fs::path>& paths) {
    vel::DocumentDrop drop;
    const auto walk = DocumentReader::entries(paths);
    for (const auto& entry : walk.entries) {
        auto reading = readerEntry(entry);
        if (!reading) continue;
        if (reading->doc) {
            drop.docs.push_back(std::move(*reading->doc));
        } else {
            drop.leftOut.push_back(
                vel::LeftOutFile{.name = quarn::Unicode::repairUTF8(entry.name().generic_string()),
                                 .reason = reading->reason});
        }
    }
    for (const auto& path : walk.cut) {
        // "학원 자료/" names its folder too.
        const fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
        drop.leftOut.push_back(vel::LeftOutFile{.name = quarn::Unicode::repairUTF8(name.generic_string()),
                                                .reason = std::string(DocumentReader::Reason::pastLimit)});
    }
    // Two files of one name in two dropped folders, or two names repaired alike, are two documents.
    drop.docs = vel::withDistinctIds(std::move(drop.docs));
    return drop;
}

} // namespace dravik
