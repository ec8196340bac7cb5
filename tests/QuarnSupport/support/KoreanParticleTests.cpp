#include <gtest/gtest.h>

#include "QuarnSupport/KoreanParticle.h"

using namespace quarn;

namespace {

struct Case {
    const char* word;
    FinalSound sound;
};

TEST(KoreanParticle, FinalSoundAsTheWordIsRead) {
    const Case cases[] = {
        // Hangul by the final consonant.
        {"모델", FinalSound::rieul},
        {"임베딩", FinalSound::consonant},
        {"작은", FinalSound::consonant},
        {"여유", FinalSound::vowel},
        {"큰", FinalSound::consonant},
        {"ㄹ", FinalSound::rieul},
        // Digits as the number is read: the last digit, or the unit of trailing zeros.
        {"1", FinalSound::rieul},             // 일
        {"2", FinalSound::vowel},             // 이
        {"3", FinalSound::consonant},         // 삼
        {"6", FinalSound::consonant},         // 육
        {"7", FinalSound::rieul},             // 칠
        {"8", FinalSound::rieul},             // 팔
        {"9", FinalSound::vowel},             // 구
        {"0", FinalSound::consonant},         // 영
        {"10", FinalSound::consonant},        // 십
        {"100", FinalSound::consonant},       // 백
        {"1,000", FinalSound::consonant},     // 천
        {"20000", FinalSound::consonant},     // 만
        {"300000000", FinalSound::consonant}, // 억
        {"1000000000000", FinalSound::vowel}, // 조
        {"11534", FinalSound::vowel},         // 사
        {"8080", FinalSound::consonant},      // 팔십
        {"1.5", FinalSound::vowel},           // 일 점 오
        {"1.0", FinalSound::consonant},       // 일 점 영
        {"3.10", FinalSound::consonant},      // 삼 점 일 영
        {"0.40.6", FinalSound::consonant},    // 육
        // Letters read one by one: single letters, acronyms, runs without a vowel.
        {"Qwen3.5 9B", FinalSound::vowel}, // 비
        {"qwen3.5:9b", FinalSound::vowel}, // 비
        {"Gemma 4 31B", FinalSound::vowel},
        {"1.3 GB", FinalSound::vowel},  // 비
        {"LM", FinalSound::consonant},  // 엠
        {"MLX", FinalSound::vowel},     // 엑스
        {"URL", FinalSound::rieul},     // 엘
        {"ChatGPT", FinalSound::vowel}, // 티
        {"kB", FinalSound::vowel},
        {"x", FinalSound::vowel},
        // English words as Korean writes them.
        {"model", FinalSound::rieul},          // 모델
        {"Small chat", FinalSound::consonant}, // 챗
        {"Mac", FinalSound::consonant},        // 맥
        {"Grok", FinalSound::consonant},       // 그록
        {"Anthropic", FinalSound::consonant},  // 앤트로픽
        {"team", FinalSound::consonant},       // 팀
        {"Qwen", FinalSound::consonant},       // 큐웬
        {"phone", FinalSound::consonant},      // 폰
        {"file", FinalSound::rieul},           // 파일
        {"app", FinalSound::consonant},        // 앱
        {"book", FinalSound::consonant},       // 북
        {"server", FinalSound::vowel},         // 서버
        {"test", FinalSound::vowel},           // 테스트
        {"deepseek", FinalSound::vowel},       // 딥시크
        {"Claude", FinalSound::vowel},         // 클로드
        {"Max", FinalSound::vowel},            // 맥스
        {"Ollama", FinalSound::vowel},         // 올라마
        {"ollama.log", FinalSound::vowel},     // 로그
        // Blanks, quotes and a parenthesised tail are skipped.
        {"여유(10 GB)", FinalSound::vowel},
        {"Ollama(0.39.1)", FinalSound::vowel},
        {"\"abc\"", FinalSound::vowel},
        {"‘모델’", FinalSound::rieul},
        {"모델  ", FinalSound::rieul},
        {"(모델)", FinalSound::rieul},
        {"models[3]", FinalSound::vowel},
        {"50%", FinalSound::vowel},
        // Nothing to read.
        {"", FinalSound::unknown},
        {"   ", FinalSound::unknown},
        {"()", FinalSound::unknown},
        {"🙂", FinalSound::unknown},
        {"漢", FinalSound::unknown},
        {"\xff", FinalSound::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finalSound(c.word), c.sound) << c.word;
}

TEST(KoreanParticle, EachParticleByTheEnding) {
    struct Row {
        const char* word;
        Particle particle;
        const char* expected;
    };
    const Row rows[] = {
        {"Qwen3.5 9B", Particle::subject, "Qwen3.5 9B가"},
        {"Qwen3 임베딩", Particle::subject, "Qwen3 임베딩이"},
        {"모델", Particle::subject, "모델이"},
        {"9B", Particle::topic, "9B는"},
        {"큰", Particle::topic, "큰은"},
        {"Small chat", Particle::object, "Small chat을"},
        {"qwen3.5:4b", Particle::object, "qwen3.5:4b를"},
        {"11530", Particle::object, "11530을"},
        {"서버", Particle::conjunction, "서버와"},
        {"모델", Particle::conjunction, "모델과"},
        {"서버", Particle::direction, "서버로"},
        {"모델", Particle::direction, "모델로"},
        {"임베딩", Particle::direction, "임베딩으로"},
        {"10", Particle::direction, "10으로"},
        {"1", Particle::direction, "1로"},
        {"🙂", Particle::subject, "🙂이(가)"},
        {"🙂", Particle::topic, "🙂은(는)"},
        {"🙂", Particle::object, "🙂을(를)"},
        {"🙂", Particle::conjunction, "🙂과(와)"},
        {"🙂", Particle::direction, "🙂(으)로"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(withParticle(row.word, row.particle), row.expected) << row.word;
        std::string alone(row.expected);
        EXPECT_EQ(particleFor(row.word, row.particle), alone.substr(std::string(row.word).size()));
    }
}

} // namespace
