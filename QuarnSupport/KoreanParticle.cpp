#include "QuarnSupport/KoreanParticle.h"

#include <cstdint>
#include <optional>

namespace quarn {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The last code point of valid UTF-8 and its length in bytes; absent for an empty or broken tail.
std::optional<std::pair<char32_t, size_t>> lastCodePoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t length = 1;
    while (length < 4 && length < text.size() &&
           (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80)
        ++length;
    auto bytes = text.substr(text.size() - length);
    auto lead = static_cast<unsigned char>(bytes[0]);
    size_t expected = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 0;
    if (expected != length) return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index)
        code = (code << 6) | (static_cast<unsigned char>(bytes[index]) & 0x3F);
    return std::pair{code, length};
}

// Closing marks after which a particle still belongs to the word inside: quotes and guillemets.
bool isClosingQuote(char32_t code) {
    switch (code) {
    case U'"':
    case U'\'':
    case U'\u2019': // ’
    case U'\u201D': // ”
    case U'\u300D': // 」
    case U'\u300F': // 』
    case U'\u00BB': // »
        return true;
    default:
        return false;
    }
}

char openerOf(char closer) {
    return closer == ')' ? '(' : closer == ']' ? '[' : '{';
}

// Drops a trailing bracketed group "(…)" unless it is all there is.
std::string_view withoutBracketedTail(std::string_view text) {
    char closer = text.back();
    char opener = openerOf(closer);
    int depth = 0;
    for (size_t index = text.size(); index-- > 0;) {
        if (text[index] == closer) ++depth;
        if (text[index] == opener && --depth == 0) {
            if (trimmedEnd(text.substr(0, index)).empty())
                return text.substr(index + 1, text.size() - index - 2);
            return text.substr(0, index);
        }
    }
    return text.substr(0, text.size() - 1);
}

constexpr FinalSound digitSounds[10] = {
    FinalSound::consonant, // 영
    FinalSound::rieul,     // 일
    FinalSound::vowel,     // 이
    FinalSound::consonant, // 삼
    FinalSound::vowel,     // 사
    FinalSound::vowel,     // 오
    FinalSound::consonant, // 육
    FinalSound::rieul,     // 칠
    FinalSound::rieul,     // 팔
    FinalSound::vowel,     // 구
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number ending the text: digits after a decimal point are read one by one ("1.50" ends on 영); a
// whole number by its last spoken word ("10" 십, "300" 백, "20000" 만, "1,000" 천).
FinalSound numberSound(std::string_view text) {
    std::string digits;
    size_t start = text.size();
    while (start > 0) {
        char c = text[start - 1];
        bool groupComma = c == ',' && start >= 2 && isDigit(text[start - 2]) && !digits.empty();
        if (!isDigit(c) && !groupComma) break;
        if (isDigit(c)) digits.insert(digits.begin(), c);
        --start;
    }
    bool fraction = start >= 2 && text[start - 1] == '.' && isDigit(text[start - 2]);
    if (fraction) return digitSounds[digits.back() - '0'];

    size_t zeros = 0;
    while (zeros < digits.size() && digits[digits.size() - 1 - zeros] == '0')
        ++zeros;
    if (zeros == 0) return digitSounds[digits.back() - '0'];
    if (zeros == digits.size()) return FinalSound::consonant; // 영
    switch (zeros % 4) {
    case 1: // 십
    case 2: // 백
    case 3: // 천
        return FinalSound::consonant;
    default:
        break;
    }
    switch (zeros / 4) {
    case 1: // 만
    case 2: // 억
    case 4: // 경
        return FinalSound::consonant;
    case 3: // 조
        return FinalSound::vowel;
    default:
        return FinalSound::unknown;
    }
}

bool isLatin(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

char lower(char c) {
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isVowelLetter(char c) {
    c = lower(c);
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// A letter by its Korean name: 엘 and 알 end on ㄹ, 엠 and 엔 on another consonant, the rest on a vowel
// (에이, 비, 씨, …, 에프, 에스, 엑스, 제트).
FinalSound letterName(char letter) {
    switch (lower(letter)) {
    case 'l':
    case 'r':
        return FinalSound::rieul;
    case 'm':
    case 'n':
        return FinalSound::consonant;
    default:
        return FinalSound::vowel;
    }
}

// An English word as Korean writes it: "model" 모델, "chat" 챗, "Mac" 맥, "team" 팀, "phone" 폰, "file"
// 파일 end on a consonant or ㄹ; "server" 서버, "test" 테스트, "code" 코드, "Max" 맥스 on a vowel.
FinalSound wordEnding(std::string_view word) {
    char last = lower(word.back());
    auto before = [&](size_t back) {
        return word.size() > back ? lower(word[word.size() - 1 - back]) : '\0';
    };
    switch (last) {
    case 'l':
        return FinalSound::rieul;
    case 'm':
    case 'n':
        return FinalSound::consonant;
    case 'e': {
        char previous = before(1);
        if (previous == 'l') return FinalSound::rieul;                        // 파일, 테이블
        if (previous == 'm' || previous == 'n') return FinalSound::consonant; // 타임, 폰
        return FinalSound::vowel;                                             // 코드, 클로드, 코어
    }
    case 't':
    case 'k':
    case 'c':
    case 'p':
    case 'b': {
        // A stop after one short vowel is a final consonant (챗, 맥, 앱, 웹, 봇); after a consonant or a
        // long vowel it takes a vowel (테스트, 데스크, 램프, 시크, 보트).
        size_t back = 1;
        if (before(back) == last || (last == 'k' && before(back) == 'c')) ++back; // "app", "stack"
        char previous = before(back);
        if (!isVowelLetter(previous)) return FinalSound::vowel;
        char earlier = before(back + 1);
        if (!isVowelLetter(earlier)) return FinalSound::consonant;
        bool shortPair = (earlier == 'o' && (previous == 'o' || previous == 'u')); // 북, 아웃
        return shortPair ? FinalSound::consonant : FinalSound::vowel;
    }
    default:
        // Vowels, "r" (서버, 코더) and the consonants Korean ends with 으 (스, 드, 그, 프, 즈, 지, 치).
        return FinalSound::vowel;
    }
}

// The Latin letters that end the text. Single letters, acronyms ("GB", "MLX", the "GPT" of "ChatGPT")
// and runs without a vowel ("kB", "mlx") are read letter by letter; other runs as English words.
FinalSound latinSound(std::string_view text) {
    size_t start = text.size();
    while (start > 0 && isLatin(text[start - 1]))
        --start;
    std::string_view run = text.substr(start);
    size_t capitals = 0;
    while (capitals < run.size() && isUpper(run[run.size() - 1 - capitals]))
        ++capitals;
    bool hasVowel = false;
    for (char c : run)
        hasVowel = hasVowel || isVowelLetter(c) || lower(c) == 'y';
    if (run.size() == 1 || capitals >= 2 || !hasVowel) return letterName(run.back());
    return wordEnding(run);
}

FinalSound hangulSound(char32_t code) {
    if (code >= 0xAC00 && code <= 0xD7A3) {
        int final = static_cast<int>((code - 0xAC00) % 28);
        if (final == 0) return FinalSound::vowel;
        return final == 8 ? FinalSound::rieul : FinalSound::consonant;
    }
    // Compatibility jamo written alone: consonants ㄱ…ㅎ, vowels ㅏ…ㅣ.
    if (code >= 0x3131 && code <= 0x314E) return code == 0x3139 ? FinalSound::rieul : FinalSound::consonant;
    if (code >= 0x314F && code <= 0x3163) return FinalSound::vowel;
    return FinalSound::unknown;
}

} // namespace

FinalSound finalSound(std::string_view word) {
    std::string_view text = trimmedEnd(word);
    // Each pass removes at least one byte, so this ends.
    while (!text.empty()) {
        char last = text.back();
        if (last == ')' || last == ']' || last == '}') {
            text = trimmedEnd(withoutBracketedTail(text));
            continue;
        }
        auto code = lastCodePoint(text);
        if (!code) return FinalSound::unknown;
        if (isClosingQuote(code->first)) {
            text = trimmedEnd(text.substr(0, text.size() - code->second));
            continue;
        }
        if (isDigit(last)) return numberSound(text);
        if (isLatin(last)) return latinSound(text);
        if (last == '%') return FinalSound::vowel; // 퍼센트
        return hangulSound(code->first);
    }
    return FinalSound::unknown;
}

std::string_view particleFor(std::string_view word, Particle particle) {
    FinalSound sound = finalSound(word);
    bool vowel = sound == FinalSound::vowel;
    bool unknown = sound == FinalSound::unknown;
    switch (particle) {
    case Particle::subject:
        return unknown ? "이(가)" : vowel ? "가" : "이";
    case Particle::topic:
        return unknown ? "은(는)" : vowel ? "는" : "은";
    case Particle::object:
        return unknown ? "을(를)" : vowel ? "를" : "을";
    case Particle::conjunction:
        return unknown ? "과(와)" : vowel ? "와" : "과";
    case Particle::direction:
        return unknown ? "(으)로" : sound == FinalSound::consonant ? "으로" : "로";
    }
    return {};
}

std::string withParticle(std::string_view word, Particle particle) {
    std::string text(word);
    text += particleFor(word, particle);
    return text;
}

} // namespace quarn
