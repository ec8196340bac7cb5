#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelCore/Flows/VoiceFlow.h"
#include "VelCore/Flows/flow-call/CallFlowSupport.h"

namespace voiceflowtest {

// A recognizer that hears the given lines: each one a final line when it finishes.
class LinesRecognizer : public vel::ChannelRecognizer {
  public:
    LinesRecognizer(int channel, UpdateHandler onUpdate, std::vector<std::string> lines)
        : channel_(channel), onUpdate_(std::move(onUpdate)), lines_(std::move(lines)) {}
    int channel() const override { return channel_; }
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    void finish(const quarn::CancelToken&) override {
        double at = 0;
        for (const auto& line : lines_) {
            onUpdate_(quarn::TranscriptUpdate{channel_, line, at, at + 1, true});
            at += 1;
        }
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::vector<std::string> lines_;
};

// The stand-in data folder, model server and scripted voices of the call tests, with runs of the spoken
// question and caption flows made on them: sample speech is rendered instantly and heard as the sentences
// it was given, the answer voice makes one piece at once, the microphone hears what the test says.
class VoiceFlowFixture : public calltest::CallFixture {
  protected:
    // The longest a test drives a step before it gives up on it.
    static constexpr auto driveLimit = std::chrono::seconds(20);

    vel::VoiceFlowOptions options() {
        vel::VoiceFlowOptions made;
        made.listening.engine = [this] {
            if (noMicrophone) return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
            auto heard = quarn::AudioKit::makeBuffer({std::vector<float>(4096, 0.0f)}, 16000);
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(heard));
        };
        made.listening.recognizers = [this](int channel, bool live,
                                            vel::ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(saidLock);
            std::vector<std::string> lines = live ? micSays : renderedLines;
            if (deaf) lines.clear();
            return std::shared_ptr<vel::ChannelRecognizer>(
                std::make_shared<LinesRecognizer>(channel, std::move(onUpdate), std::move(lines)));
        };
        made.renderLines = [this](const std::vector<vel::VoiceRenderer::Line>& lines, double rate,
                                  const quarn::CancelToken&) {
            std::lock_guard lock(saidLock);
            renderedLines.clear();
            for (const auto& line : lines)
                renderedLines.push_back(line.text);
            return std::vector<float>(size_t(rate / 4), 0.1f);
        };
        made.speak = [this](const std::string& text, const vel::SpeakerVoice&,
                            const vel::VoiceRenderer::Piece& piece, const quarn::CancelToken&) {
            if (voiceFails)
                throw quarn::QuarnError("목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
            {
                std::lock_guard lock(saidLock);
                spokenAnswers.push_back(text);
            }
            piece(std::vector<float>(4410, 0.1f));
        };
        made.playerEngine = [] { return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice()); };
        made.partialChecked = partialChecked;
        return made;
    }

    vel::Scenario voiceScenario(int steps) const {
        vel::Scenario made;
        made.id = "t-voice";
        made.title = "음성";
        for (int i = 0; i < steps; ++i)
            made.steps.push_back({"단계 " + std::to_string(i + 1), ""});
        return made;
    }

    vel::RunContext runContext(vel::Pace pace) {
        vel::RunContext context;
        context.catalog = catalog;
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "main:1";
        plan.embed = "embed:1";
        plan.context = 8192;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                       false, true);
        context.pace = pace;
        return context;
    }

    std::shared_ptr<vel::VoiceRun> makeVoice(vel::Pace pace = vel::Pace::fast) {
        voice = std::make_shared<vel::VoiceRun>(std::make_shared<vel::RunState>(voiceScenario(3), *runQueue),
                                                voiceConfig, runContext(pace), options());
        current = voice;
        return voice;
    }

    std::shared_ptr<vel::LiveRun> makeLive(vel::Pace pace = vel::Pace::fast) {
        live = std::make_shared<vel::LiveRun>(std::make_shared<vel::RunState>(voiceScenario(2), *runQueue),
                                              liveConfig, runContext(pace), options());
        current = live;
        return live;
    }

    void TearDown() override {
        if (current) current->cancelAll();
        calltest::CallFixture::TearDown();
    }

    // Moves the queue until `task` ends; a task still running after driveLimit is cancelled and fails the
    // test, so nothing here waits forever.
    void drive(const quarn::Task<void>& task) override {
        const auto deadline = std::chrono::steady_clock::now() + driveLimit;
        while (!task.isReady()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a step did not end in time";
                if (current) current->cancelAll();
                task.cancel();
                break;
            }
            queue.runUntilIdle();
            queue.advance(0.01);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (!task.isReady() && std::chrono::steady_clock::now() < deadline + driveLimit) {
            queue.runUntilIdle();
            queue.advance(0.01);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        queue.runUntilIdle();
    }

    // Moves the queue until `done` holds or the limit passes; false then.
    bool driveUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + driveLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            queue.runUntilIdle();
            queue.advance(0.01);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    vel::StepStatus runStep(int index) {
        inTask([this, index] { current->run(index); });
        return current->state().statusOf(index);
    }

    // Starts a step in a task of its own without waiting for it.
    quarn::Task<void> startStep(int index) {
        return quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}},
                                      std::function<void()>([run = current, index] { run->run(index); }));
    }

    std::vector<vel::EngineCall> logged(const std::string& what) const {
        std::vector<vel::EngineCall> found;
        for (const auto& call : current->state().calls().get())
            if (call.what == what) found.push_back(call);
        return found;
    }

    // The answer to the spoken question and the translation of each caption line, as the server gives them.
    void answerWith(const std::string& answer,
                    const std::vector<std::pair<std::string, std::string>>& lines) {
        server.update([&](nlohmann::json& script) {
            auto answers = nlohmann::json::array();
            answers.push_back(
                {{"id", "voice"}, {"when", {{"system", "말로 들려줄 답이니"}}}, {"content", answer}});
            for (const auto& [korean, english] : lines)
                answers.push_back({{"id", "live/" + korean},
                                   {"when", {{"fields", {"items"}}, {"user", "1. " + korean}}},
                                   {"content", {{"items", {english}}}}});
            script["answers"] = answers;
            // Anything else fails.
            script["chat"] = nlohmann::json::array({{{"error", "번역할 수 없다"}}});
        });
    }

    // Runs inside each partial answer's hop after its check (see VoiceFlowOptions).
    std::function<void(const std::string&)> partialChecked;
    vel::VoiceConfig voiceConfig{"너는 카페 직원이다.", "매일 8시부터 22시까지 연다.", {}};
    vel::LiveConfig liveConfig{"en", {"안녕하세요.", "반갑습니다."}};
    std::shared_ptr<vel::VoiceRun> voice;
    std::shared_ptr<vel::LiveRun> live;
    std::shared_ptr<vel::DemoRun> current;
    std::vector<std::string> micSays{"몇 시에 닫아요"};
    std::vector<std::string> renderedLines;
    std::vector<std::string> spokenAnswers;
    bool voiceFails = false;
    // The recognizers hear nothing at all.
    bool deaf = false;
    // The machine has no input device.
    bool noMicrophone = false;
};

} // namespace voiceflowtest
