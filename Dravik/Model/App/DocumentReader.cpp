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

#include "Dravik/Model/App/DroppedTree.h"
#include "Dravik/Model/App/PdfPages.h"
#include "Dravik/Model/App/TextEncoding.h"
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
    // With a text: why the file is left out should the text turn out blank.
    std::string_view blankReason = DocumentReader::Reason::noText;

    static ReaderText of(std::string text, std::string_view blankReason = DocumentReader::Reason::noText) {
        return ReaderText{std::move(text), {}, blankReason};
    }
    static ReaderText leftOut(std::string_view reason) { return ReaderText{std::nullopt, reason}; }
};

// Why a file or folder could not be opened, in Korean words only.
std::string readerUnopened(std::string_view prefix, int error) {
    const auto words = quarn::koreanSystemErrorText(error);
    return std::string(prefix) + (words ? *words : "시스템 오류 " + std::to_string(error));
}

// A regular file open for reading, looked at first through a descriptor that opened it as a path only, so
// that a FIFO or a device is never opened; `problem` says why it cannot be read as a file.
class ReaderFile {
  public:
    explicit ReaderFile(const OwnedDescriptor& path) {
        struct stat info {};
        if (::fstat(path.get(), &info) != 0) {
            problem_ = readerUnopened(DocumentReader::Reason::unopened, errno);
            return;
        }
        if (!S_ISREG(info.st_mode)) {
            problem_ = DocumentReader::Reason::notAFile;
            return;
        }
        if (static_cast<std::uintmax_t>(info.st_size) > DocumentReader::fileByteLimit) {
            problem_ = DocumentReader::Reason::tooLarge;
            return;
        }
        if (info.st_size == 0) {
            problem_ = DocumentReader::Reason::empty;
            return;
        }
        // The same file opened anew for reading, whatever its name leads to by now.
        const std::string same = "/proc/self/fd/" + std::to_string(path.get());
        descriptor_ = OwnedDescriptor(::open(same.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!descriptor_) problem_ = readerUnopened(DocumentReader::Reason::unopened, errno);
        size_ = static_cast<std::uintmax_t>(info.st_size);
    }

    // Empty when the file can be read.
    const std::string& problem() const { return problem_; }
    int descriptor() const { return descriptor_.get(); }

    // Up to `limit` bytes from the start; `whole` tells whether that was the whole file.
    std::optional<std::string> readPrefix(std::uintmax_t limit, bool& whole) const {
        std::string data;
        data.resize(static_cast<size_t>(std::min(size_, limit)));
        size_t filled = 0;
        while (filled < data.size()) {
            const ssize_t got = ::pread(descriptor_.get(), data.data() + filled, data.size() - filled,
                                        static_cast<off_t>(filled));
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
    OwnedDescriptor descriptor_;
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

// The text of a file read to a byte limit: when it stopped short of the file's end, a blank start says
// the file is too large to read to its text, not that it has none.
std::string_view readerBlankReason(bool whole) {
    return whole ? DocumentReader::Reason::noText : DocumentReader::Reason::unfinished;
}

ReaderText readerPlainText(const ReaderFile& file) {
    bool whole = false;
    auto bytes = file.readPrefix(DocumentReader::textByteLimit, whole);
    if (!bytes) return ReaderText::leftOut(DocumentReader::Reason::damaged);
    auto text = TextEncoding::decoded(*bytes, whole);
    if (!text) return ReaderText::leftOut(DocumentReader::Reason::unknownEncoding);
    return ReaderText::of(std::move(*text), readerBlankReason(whole));
}

// MARK: - Markup (libxml2)

// No parse of ours may load anything from outside the document: no DTD, no external entity, no network.
xmlParserInputPtr readerRefuseEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// The markup library's errors that are its own bounds rather than broken markup.
struct ReaderXmlBounds {
    // Nesting past the library's depth.
    bool deep = false;
    // Its memory bounds: a text node past its size is refused as memory it will not take.
    bool memory = false;
};

// Errors stay silent; those that stop a document at one of the library's own bounds are noted.
void readerNoteBoundError(void* bounds, xmlErrorPtr error) {
    if (error == nullptr) return;
    auto& noted = *static_cast<ReaderXmlBounds*>(bounds);
    if (error->code == XML_ERR_INTERNAL_ERROR && error->int1 == static_cast<int>(xmlParserMaxDepth))
        noted.deep = true;
    if (error->code == XML_ERR_NO_MEMORY) noted.memory = true;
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
    // The body reached the unpacking cap.
    bool capped = false;
};

int readerArchiveRead(void* context, char* buffer, int length) {
    auto& input = *static_cast<ReaderArchiveInput*>(context);
    // Past the cap the body ends for the markup reader: what was read so far is kept.
    if (input.unpacked >= DocumentReader::unpackedByteLimit) {
        input.capped = true;
        return -1;
    }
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
    int listed = 0;
    int status = ARCHIVE_OK;
    // A damaged or hostile archive may list entries without end.
    for (; listed < 10'000; ++listed) {
        status = archive_read_next_header(zip.get(), &entry);
        if (status != ARCHIVE_OK) break;
        const char* name = archive_entry_pathname(entry);
        if (name != nullptr && std::strcmp(name, "word/document.xml") == 0) {
            found = true;
            break;
        }
    }
    // An archive that breaks off after its first entries was a docx cut short; one that ends without a
    // body, or never was an archive, is no docx.
    if (!found)
        return listed > 0 && status < ARCHIVE_WARN ? ReaderText::leftOut(DocumentReader::Reason::broken)
                                                   : damaged;

    ReaderArchiveInput input{.source = zip.get()};
    xmlTextReaderPtr reader =
        xmlReaderForIO(readerArchiveRead, nullptr, &input, "document.xml", nullptr, readerXmlOptions);
    if (reader == nullptr) return damaged;
    ReaderXmlBounds bounds;
    xmlTextReaderSetStructuredErrorHandler(reader, readerNoteBoundError, &bounds);
    ReaderSink sink;
    bool inText = false;
    int read = 1;
    while (!bounds.deep && (read = xmlTextReaderRead(reader)) == 1) {
        if (static_cast<size_t>(xmlTextReaderDepth(reader)) > DocumentReader::nestingLimit) {
            bounds.deep = true;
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
    if (bounds.deep) return ReaderText::leftOut(DocumentReader::Reason::tooDeep);
    // At the unpacking cap, or a bound of the markup library's, what was read is kept, as at the character
    // cap; a body that breaks off on its own (the archive cut short or damaged, the markup broken) leaves
    // the file out.
    const bool bounded = input.capped || bounds.memory;
    if (read < 0 && !bounded) return ReaderText::leftOut(DocumentReader::Reason::broken);
    return ReaderText::of(std::move(sink.text()),
                          bounded ? DocumentReader::Reason::unfinished : DocumentReader::Reason::noText);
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
    const char* encoding = quarn::Unicode::isValidUTF8(markup) ? "UTF-8" : nullptr;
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
            if (quarn::Unicode::isValidUTF8(pending)) sink_.append(pending);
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

// Read by the program apart, page by page, until the character cap: a page that holds poppler past the time
// limit or its memory ends the reading with what came before it. When that program or poppler cannot be
// started, a QuarnError names why the file is left out.
ReaderText readerPdf(const ReaderFile& file, const quarn::CancelToken& token) {
    ReaderSink sink;
    bool first = true;
    const auto page = [&](std::string_view text) {
        if (!first) sink.append('\n');
        first = false;
        // poppler ends a page with a form feed: a page break, which is a line break in plain text.
        std::string lines(text);
        std::replace(lines.begin(), lines.end(), '\f', '\n');
        sink.append(lines);
        return !sink.full();
    };
    const PdfPages::Reading reading = PdfPages::read(file.descriptor(), page, token);
    // Pages with no text are scanned ones, unless poppler could not make them, or there were none.
    const bool brokenTree = reading.unmadePages > 0 || reading.pages == 0;
    switch (reading.ending) {
    case PdfPages::Ending::read:
    case PdfPages::Ending::stopped:
        return ReaderText::of(std::move(sink.text()), brokenTree ? DocumentReader::Reason::broken
                                                                 : DocumentReader::Reason::scannedPdf);
    case PdfPages::Ending::tooSlow:
        return ReaderText::of(std::move(sink.text()), DocumentReader::Reason::tooSlow);
    case PdfPages::Ending::tooLarge:
        return ReaderText::of(std::move(sink.text()), DocumentReader::Reason::unfinished);
    case PdfPages::Ending::locked:
        return ReaderText::leftOut(DocumentReader::Reason::lockedPdf);
    case PdfPages::Ending::broken:
        return ReaderText::leftOut(DocumentReader::Reason::broken);
    case PdfPages::Ending::failed:
        throw quarn::QuarnError(reading.failure);
    case PdfPages::Ending::unreadable:
        break;
    }
    return ReaderText::leftOut(DocumentReader::Reason::damaged);
}

// MARK: - Reading by kind

ReaderText readerMarkupText(const ReaderFile& file, std::uintmax_t limit, const std::string& extension,
                            bool& whole) {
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

ReaderText readerMarkupFile(const ReaderFile& file, std::uintmax_t limit, const std::string& extension) {
    bool whole = true;
    ReaderText read = readerMarkupText(file, limit, extension, whole);
    if (read.text && read.blankReason == DocumentReader::Reason::noText)
        read.blankReason = readerBlankReason(whole);
    return read;
}

ReaderText readerText(const ReaderFile& file, const std::string& extension, const quarn::CancelToken& token) {
    if (extension == "txt" || extension == "md" || extension == "csv") return readerPlainText(file);
    readerPrepareLibraries();
    if (extension == "pdf") return readerPdf(file, token);
    if (extension == "docx") return readerDocx(file);
    if (extension == "rtf" || extension == "doc")
        return readerMarkupFile(file, DocumentReader::rtfByteLimit, extension);
    return readerMarkupFile(file, DocumentReader::textByteLimit, extension);
}

std::string readerExtension(const fs::path& name) {
    return readerLower(name.extension().empty() ? std::string() : name.extension().string().substr(1));
}

bool readerAccepted(const std::string& extension) {
    static constexpr std::array<std::string_view, 8> accepted{"txt",  "md",  "csv", "pdf",
                                                              "docx", "rtf", "doc", "html"};
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

DocumentReading readerLeftOut(std::string_view reason) {
    return DocumentReading{.doc = std::nullopt, .reason = std::string(reason)};
}

// The file `path` opened (as a path only) as the document `name`: its name, or its path below the dropped
// folder.
DocumentReading readerFile(const OwnedDescriptor& path, const fs::path& name,
                           const quarn::CancelToken& token) {
    const std::string extension = readerExtension(name);
    if (!readerAccepted(extension)) return readerLeftOut(DocumentReader::Reason::notAccepted);
    ReaderFile file(path);
    if (!file.problem().empty()) return readerLeftOut(file.problem());
    ReaderText read;
    try {
        read = readerText(file, extension, token);
    } catch (const quarn::CancellationError&) {
        throw;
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
    if (cut.empty()) return readerLeftOut(read.blankReason);
    return DocumentReading{
        .doc = vel::Corpus::Doc{.id = DocumentReader::shownName(name),
                                .title = DocumentReader::shownName(name.parent_path() / name.stem()),
                                .kind = readerUpper(extension),
                                .text = std::move(cut)},
        .reason = {}};
}

// The walk of a drop, each dropped folder held open for the reading of what was found in it.
struct ReaderWalk {
    struct Item {
        DocumentReader::Entry entry;
        // The dropped folder it was found in, and its path there.
        std::optional<size_t> tree;
        fs::path relative;
    };
    std::vector<DroppedTree> trees;
    std::vector<Item> items;
    std::vector<fs::path> cut;
};

ReaderWalk readerWalk(const std::vector<fs::path>& paths, size_t limit) {
    ReaderWalk walk;
    for (const auto& path : paths) {
        if (walk.items.size() >= limit) {
            walk.cut.push_back(path);
            continue;
        }
        // A folder dropped as a link is that folder.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            walk.items.push_back({.entry = {.path = path}, .tree = std::nullopt, .relative = {}});
            continue;
        }
        auto [tree, error] = DroppedTree::open(path);
        if (!tree) {
            walk.items.push_back({.entry = {.path = path, .folder = true, .unopened = error},
                                  .tree = std::nullopt,
                                  .relative = {}});
            continue;
        }
        bool more = false;
        for (auto& listed : tree->walk(limit - walk.items.size(), more)) {
            walk.items.push_back({.entry = {.path = path / listed.relative,
                                            .droppedFolder = path,
                                            .folder = listed.folder,
                                            .unopened = listed.unopened},
                                  .tree = walk.trees.size(),
                                  .relative = std::move(listed.relative)});
        }
        if (more) walk.cut.push_back(path);
        walk.trees.push_back(std::move(*tree));
    }
    return walk;
}

// An entry of the walk as a document, or why it is left out; none for a folder, which the walk enters.
std::optional<DocumentReading> readerEntry(const ReaderWalk& walk, const ReaderWalk::Item& item,
                                           const quarn::CancelToken& token) {
    const auto& entry = item.entry;
    if (entry.unopened != 0)
        return readerLeftOut(readerUnopened(DocumentReader::Reason::unopenedFolder, entry.unopened));
    if (entry.folder) return std::nullopt;
    const fs::path name = entry.name();
    if (!item.tree) return readDocument(entry.path, token);
    // Reached from the dropped folder's descriptor: a link is followed only while it stays below it.
    const auto resolved = walk.trees[*item.tree].resolve(item.relative);
    if (resolved.outside) return readerLeftOut(DocumentReader::Reason::linkOut);
    if (!resolved.descriptor)
        return readerLeftOut(readerUnopened(DocumentReader::Reason::unopened, resolved.error));
    // A link to a folder of the same tree: the walk enters the folder itself.
    struct stat info {};
    if (::fstat(resolved.descriptor.get(), &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
    return readerFile(resolved.descriptor, name, token);
}

} // namespace

// MARK: - Public

namespace DocumentReader {

fs::path Entry::name() const {
    // "학원 자료/" names its folder too.
    if (droppedFolder.empty()) return path.has_filename() ? path.filename() : path.parent_path().filename();
    return path.lexically_relative(droppedFolder);
}

Walk entries(const std::vector<fs::path>& paths, size_t limit) {
    ReaderWalk read = readerWalk(paths, limit);
    Walk walk{.entries = {}, .cut = std::move(read.cut)};
    for (auto& item : read.items)
        walk.entries.push_back(std::move(item.entry));
    return walk;
}

std::string shownName(const fs::path& name) {
    const std::string composed = quarn::Unicode::nfc(quarn::Unicode::repairUTF8(name.generic_string()));
    // Escapes only lengthen a name: the budget holds all of it.
    return quarn::Unicode::shownValue(composed, composed.size() * 6 + 8);
}

std::string trimmedAndCut(std::string_view text, size_t limit) {
    const size_t start = readerLeadingSpaceEnd(text);
    std::string_view body = text.substr(start);
    body = body.substr(0, readerTrailingSpaceStart(body));
    return std::string(body.substr(0, vel::graphemePrefixLength(body, limit)));
}

} // namespace DocumentReader

DocumentReading readDocument(const fs::path& path, const quarn::CancelToken& token) {
    const fs::path name = DocumentReader::Entry{.path = path}.name();
    if (!readerAccepted(readerExtension(name))) return readerLeftOut(DocumentReader::Reason::notAccepted);
    // What the presenter dropped is read as given, a link too: they chose it.
    const OwnedDescriptor opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!opened) return readerLeftOut(readerUnopened(DocumentReader::Reason::unopened, errno));
    return readerFile(opened, name, token);
}

vel::DocumentDrop readDocuments(const std::vector<fs::path>& paths, const quarn::CancelToken& token) {
    vel::DocumentDrop drop;
    const ReaderWalk walk = readerWalk(paths, DocumentReader::entryLimit);
    for (const auto& item : walk.items) {
        token.throwIfCancelled();
        auto reading = readerEntry(walk, item, token);
        if (!reading) continue;
        if (reading->doc) {
            drop.docs.push_back(std::move(*reading->doc));
        } else {
            drop.leftOut.push_back(vel::LeftOutFile{.name = DocumentReader::shownName(item.entry.name()),
                                                    .reason = reading->reason});
        }
    }
    for (const auto& path : walk.cut) {
        drop.leftOut.push_back(
            vel::LeftOutFile{.name = DocumentReader::shownName(DocumentReader::Entry{.path = path}.name()),
                             .reason = std::string(DocumentReader::Reason::pastLimit)});
    }
    // Two files of one name in two dropped folders, or two names alike once composed, are two documents,
    // told apart in cards and citations.
    drop.docs = vel::withDistinctTitles(vel::withDistinctIds(std::move(drop.docs)));
    return drop;
}

} // namespace dravik
