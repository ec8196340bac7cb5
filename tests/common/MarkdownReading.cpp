/*
 * Runs md4c over a Markdown text and gathers what its callbacks report into one MarkdownReading.
 * md_parse calls back in document order before it returns, and each callback gets the same result
 * through its data pointer, so the lists keep that order. Line breaks between blocks are added
 * when a block opens, not when one ends.
 */
#include "common/MarkdownReading.h"

#include <md4c.h>

namespace quarntest {

namespace {

// `detail` points to a different struct for each block type, so it is cast only under the matching
// case. A heading of level 2 gives "H2".
std::string blockName(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
    case MD_BLOCK_DOC:
        return "DOC";
    case MD_BLOCK_QUOTE:
        return "QUOTE";
    case MD_BLOCK_UL:
        return "UL";
    case MD_BLOCK_OL:
        return "OL";
    case MD_BLOCK_LI:
        return static_cast<MD_BLOCK_LI_DETAIL*>(detail)->is_task ? "LI[ ]" : "LI";
    case MD_BLOCK_HR:
        return "HR";
    case MD_BLOCK_H:
        return "H" + std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
    case MD_BLOCK_CODE:
        return "CODE";
    case MD_BLOCK_HTML:
        return "HTML";
    case MD_BLOCK_P:
        return "P";
    case MD_BLOCK_TABLE:
        return "TABLE";
    default:
        return "TABLE PART";
    }
}

std::string attribute(const MD_ATTRIBUTE& value) {
    return std::string(value.text, value.size);
}

int enterBlock(MD_BLOCKTYPE type, void* detail, void* data) {
    auto& reading = *static_cast<MarkdownReading*>(data);
    if (type == MD_BLOCK_DOC) return 0;
    // Nested openings add one break at most: a list adds it, and its first item then finds the
    // text already ending in "\n".
    if (!reading.text.empty() && reading.text.back() != '\n') reading.text += '\n';
    reading.blocks.push_back(blockName(type, detail));
    return 0;
}

// A return value other than zero would make md4c stop parsing.
int leaveBlock(MD_BLOCKTYPE, void*, void*) {
    return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* data) {
    auto& reading = *static_cast<MarkdownReading*>(data);
    if (type == MD_SPAN_A)
        reading.reaches.push_back("A " + attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
    if (type == MD_SPAN_IMG)
        reading.reaches.push_back("IMG " + attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src));
    return 0;
}

int leaveSpan(MD_SPANTYPE, void*, void*) {
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* characters, MD_SIZE size, void* data) {
    auto& reading = *static_cast<MarkdownReading*>(data);
    const std::string piece(characters, size);
    switch (type) {
    // Raw HTML is kept out of the text, and each call makes an entry of its own.
    case MD_TEXT_HTML:
        reading.reaches.push_back("HTML " + piece);
        break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        reading.text += '\n';
        break;
    case MD_TEXT_NULLCHAR:
        reading.text += "\uFFFD";
        break;
    default:
        reading.text += piece;
    }
    return 0;
}

} // namespace

MarkdownReading readMarkdown(std::string_view markdown) {
    MarkdownReading reading;
    // The zeroed struct leaves abi_version at 0, as md_parse requires.
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &reading);
    return reading;
}

} // namespace quarntest
