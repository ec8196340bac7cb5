#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Korean particles whose form follows the sound that ends the word before them.
enum class Particle {
    subject,     // 이 / 가
    topic,       // 은 / 는
    object,      // 을 / 를
    conjunction, // 과 / 와
    direction,   // 으로 / 로
};

// How a word ends when read aloud: on a vowel, on ㄹ, on another final consonant, or unknown.
enum class FinalSound { vowel, rieul, consonant, unknown };

// Hangul by its final consonant; digits as the number is read ("10" 십, "1.5" 오, "0.40.6" 육); Latin
// letters by their Korean names where they are read one by one (a single letter or an acronym: "9B" 비,
// "LM" 엠, "MLX" 엑스) and English words as Korean writes them ("chat" 챗, "model" 모델, "server" 서버).
// Blanks, closing quotes and a parenthesised tail are skipped, since the particle follows the word
// before them ("여유(10 GB)" ends on 유).
FinalSound finalSound(std::string_view word);

// The particle's form after `word` ("Qwen3.5 9B" and `subject` give "가"); when the ending is unknown,
// both forms as Korean writes them then ("이(가)", "(으)로").
std::string_view particleFor(std::string_view word, Particle particle);

// `word` followed by its particle: "Qwen3.5 9B가", "Qwen3 임베딩이".
std::string withParticle(std::string_view word, Particle particle);

} // namespace quarn
