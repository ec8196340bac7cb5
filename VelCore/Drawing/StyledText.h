#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vel {

enum class FontWeight { regular, medium, bold };

// A font family with its weight; the size travels with the text run.
struct FontChoice {
    std::string family;
    FontWeight weight = FontWeight::regular;
    bool operator==(const FontChoice&) const = default;
};

// The Noto Sans CJK families (fonts-noto-cjk): one typeface for every script the documents use, with the
// regional glyph forms picked by family. Latin text has no family of its own so that one document keeps one
// typeface; scripts the typeface lacks fall back through fontconfig.
namespace Fonts {
inline constexpr const char* korean = "Noto Sans CJK KR";
inline constexpr const char* simplifiedChinese = "Noto Sans CJK SC";
inline constexpr const char* traditionalChinese = "Noto Sans CJK TC";
inline constexpr const char* japanese = "Noto Sans CJK JP";
inline constexpr const char* latin = "Noto Sans CJK KR";
// Fixed-width, with Hangul: receipt lines keep their columns.
inline constexpr const char* koreanMono = "Noto Sans Mono CJK KR";

// Throws "한글 글꼴이 없어 문서를 그릴 수 없다: <family> (fonts-noto-cjk를 설치하세요)" when a Korean
// family's match holds no Hangul: fontconfig quietly substitutes a missing family and every syllable would be
// drawn as an empty box, a page or PDF that looks made while saying nothing. Checked once per process.
void requireHangul();
} // namespace Fonts

// A run of text in one font, size, gray level and (optionally) language, which guides line breaking and
// glyph choice.
struct TextRun {
    std::string text;
    FontChoice font;
    double size = 10.5;
    double gray = 0.08;
    std::optional<std::string> language;
};

// Text ready to lay out: its runs set one after another in one paragraph flow. Lines are spaced 0.35 × the
// first run's size apart.
struct StyledText {
    std::vector<TextRun> runs;

    bool empty() const;
    std::string plainText() const;
    double lineSpacing() const;
};

} // namespace vel
