#include "QuarnAI/Speech/MicRecognizer.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

MicRecognizer::MicRecognizer(std::shared_ptr<SpeechBackend> backend, std::shared_ptr<AudioEngine> engine)
    : backend_(std::move(backend)), engine_(std::move(engine)) {}

MicRecognizer::~MicRecognizer() {
    engine_->removeInputTap();
    engine_->stop();
}

bool MicRecognizer::requestAccess() {
    return true;
}

float MicRecognizer::levelOf(std::span<const float> samples) {
    float sum = 0;
    for (float sample : samples)
        sum += sample * sample;
    float meanSquare = samples.empty() ? 0.0f : sum / float(samples.size());
    return std::min(std::sqrt(meanSquare) * 8.0f, 1.0f);
}

std::shared_ptr<ChannelRecognizer> MicRecognizer::recognizer() const {
    std::lock_guard lock(lock_);
    return recognizer_;
}

void MicRecognizer::start(UpdateHandler onUpdate, LevelHandler level, const CancelToken& token) {
    if (!requestAccess())
        throw QuarnError("마이크 권한이 없어요 — 시스템 설정 › 개인정보 보호 및 보안 › 마이크");
    auto recognizer = std::make_shared<ChannelRecognizer>(0, std::move(onUpdate), backend_);
    recognizer->start(token);
    {
        std::lock_guard lock(lock_);
        recognizer_ = recognizer;
    }
    if (!(engine_->inputFormat().sampleRate > 0)) throw QuarnError("마이크를 찾지 못했어요");
    engine_->installInputTap(AudioEngine::tapFrames,
                             [recognizer, level = std::move(level)](const SharedPcmBuffer& buffer) {
                                 auto mono = AudioKit::copy(*buffer, 0);
                                 if (!mono) mono = AudioKit::convert(buffer);
                                 if (!mono) return;
                                 recognizer->feed(mono);
                                 if (level) level(levelOf(AudioKit::samples(*mono, 0)));
                             });
    engine_->start();
}

void MicRecognizer::finish(const CancelToken& token) {
    engine_->removeInputTap();
    engine_->stop();
    if (auto running = recognizer()) running->finish(token);
    std::lock_guard lock(lock_);
    recognizer_.reset();
}

void MicRecognizer::stop() {
    engine_->removeInputTap();
    engine_->stop();
    if (auto running = recognizer()) running->cancel();
    std::lock_guard lock(lock_);
    recognizer_.reset();
}

} // namespace quarn
