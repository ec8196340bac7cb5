// One preparation step per kind of resource.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "QuarnAI/ImageGen/ImageCreatorBackend.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

// The largest byte count a pull has reported, shared by the pull's thread and the step.
class ByteCounter {
  public:
    // A report lower than an earlier one changes nothing: 500 followed by 300 leaves 500.
    void raise(int64_t bytes) {
        std::lock_guard lock(mutex_);
        bytes_ = std::max(bytes_, bytes);
    }
    int64_t bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    mutable std::mutex mutex_;
    int64_t bytes_ = 0;
};

// Only the difference between two readings means anything. The steady clock never runs backwards,
// so a change of the system time cannot distort a measured duration.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The task holds a shared pointer and its own copy of the id, so neither the preparer nor the id
// can vanish while the step runs. An exception from makeBody comes out of the task's get, where
// prepareBody turns it into a failed status.
quarn::Task<void> Preparer::make(const ResourceID& id) {
    return quarn::spawn([self = shared_from_this(), id] { self->makeBody(id); });
}

void Preparer::setIndexBuilder(RagIndexBuilder builder) {
    indexBuilder_ = std::move(builder);
}

void Preparer::setJudgeSetBuilder(JudgeSetBuilder builder) {
    judgeSetBuilder_ = std::move(builder);
}

// The returned callback may run on the step's thread: it only posts to the queue, and setWorking
// does the change there. The weak pointer lets late reports lapse once the preparer is gone, and
// setWorking drops those for a resource that is no longer working. The queue is held by reference
// and must outlive the callback.
PrepareProgress Preparer::progressFor(const ResourceID& id) {
    return [weak = weak_from_this(), &queue = queue_, id](double fraction, const std::string& message) {
        queue.post([weak, id, fraction, message] {
            if (auto self = weak.lock()) self->setWorking(fraction, message, id);
        });
    };
}

// Only the request to start goes through onMain. The wait happens on the calling thread, and a
// failed start is thrown from get, which fails the step that asked for it.
void Preparer::startServer() {
    onMain([&] { return runtime_->start(); }).get();
}

void Preparer::recordMade(const ResourceID& id, std::string version) {
    // The step is done only once its record is saved: a record that cannot be saved fails the step.
    store_->markMade(id.description(), std::move(version)).get();
}

// A normal return means the step succeeded and an exception means it failed or was cancelled. No
// status is set here beyond progress: prepareBody decides the final one.
void Preparer::makeBody(const ResourceID& id) {
    // Fails at once, before anything is fetched.
    if (auto text = platformUnavailable(id)) throw quarn::QuarnError(*text);
    const auto progress = progressFor(id);
    const auto token = quarn::CancelToken::current();
    switch (id.kind()) {
    case ResourceID::Kind::ollama: {
        const auto installer = onMain([&] { return runtime_->options().installer; });
        // The installer reports the text first and the fraction second, so the lambda swaps them
        // for progress.
        quarn::OllamaRuntime::install(
            [&](const std::string& text, double fraction) { progress(fraction, text); }, installer);
        startServer();
        return;
    }
    case ResourceID::Kind::model:
        pullModel(id);
        return;
    // These kinds have nothing to fetch, so the step succeeds at once and prepareBody takes the
    // status from currentStatus. It skips translations before they get this far.
    case ResourceID::Kind::appleIntelligence:
    case ResourceID::Kind::voice:
    case ResourceID::Kind::translation:
        return;
    case ResourceID::Kind::speech:
        SpeechAssets::install([&](double fraction) { progress(fraction, "음성 인식 자료 받는 중"); },
                              options_.speech ? options_.speech : quarn::SpeechBackend::system(), token);
        return;
    case ResourceID::Kind::image: {
        auto backend = options_.images ? options_.images : quarn::ImageCreatorBackend::system();
        try {
            // The creator is made only as a probe and dropped at once. If making it throws,
            // control falls through to the installation below.
            auto creator = backend->makeCreator();
            // The device draws pictures itself: nothing to install.
            return;
        } catch (const quarn::CancellationError&) {
            // Without this rethrow a cancelled probe would look like a device that cannot draw,
            // and an installation would begin.
            throw;
        } catch (const std::exception&) {
        }
        if (options_.installImage) {
            options_.installImage(progress);
        } else {
            quarn::ImageRuntime::install(progress);
        }
        return;
    }
    case ResourceID::Kind::drama3:
    case ResourceID::Kind::asr:
    case ResourceID::Kind::qwenTTS: {
        const VoiceModel model = id.kind() == ResourceID::Kind::drama3 ? VoiceModel::tts
                                 : id.kind() == ResourceID::Kind::asr  ? VoiceModel::asr
                                                                       : qwenVoice();
        if (options_.installVoice) {
            options_.installVoice(model, progress);
        } else {
            VoiceRuntime::install(model, progress, token);
        }
        return;
    }
    case ResourceID::Kind::samples:
        makeSamples(id);
        return;
    case ResourceID::Kind::index:
        makeIndex(id);
        return;
    case ResourceID::Kind::judge:
        makeJudgeSet(id);
        return;
    }
}

// The clock starts after the server is up, so the measured rate covers the pull alone.
void Preparer::pullModel(const ResourceID& id) {
    const std::string& tag = id.payload();
    startServer();
    const std::function<double()> clock =
        options_.clock ? options_.clock : std::function<double()>(steadySeconds);
    const double start = clock();
    auto entry = catalog_->models.model(tag);
    // Zero stands for a tag the catalog does not know; the fraction then rests on the total the
    // pull reports.
    const int64_t expected = entry ? entry->bytes : 0;
    auto counter = std::make_shared<ByteCounter>();
    const auto progress = progressFor(id);
    hub_->client().pull(
        tag,
        [&](int64_t completed, int64_t total, const std::string& status) {
            counter->raise(completed);
            // Taking the larger size keeps a small reported total from pushing the bar ahead: with
            // 4000 expected, 500 of 1000 completed gives 0.125 instead of 0.5. If neither size is
            // known the fraction stays 0, which also avoids dividing by zero.
            const int64_t most = std::max(expected, total);
            const double fraction =
                most >= 1 ? static_cast<double>(completed) / static_cast<double>(most) : 0;
            progress(fraction, total >= 1 ? quarn::Format::size(completed) + " / " + quarn::Format::size(most)
                                          : status);
        },
        quarn::CancelToken::current());
    const double elapsed = clock() - start;
    const int64_t bytes = counter->bytes();
    // The save is started here but awaited last, so a failure to record the rate cannot keep the
    // pulled model out of the installed list.
    std::optional<quarn::Task<void>> rateSaved;
    // Short or small pulls are left out, as both limits must be exceeded. Beyond them, 600,000,000
    // bytes in 30 seconds are recorded as 20,000,000 bytes per second.
    if (bytes > rateMinimumBytes && elapsed > rateMinimumSeconds)
        rateSaved = store_->recordDownloadRate(static_cast<double>(bytes) / elapsed);
    onMain([&] {
        // Copy, insert and write happen in one call on the main thread, so an update made there by
        // deleteModel cannot fall in between and be lost.
        auto installed = installedModels_.get();
        installed.insert(tag);
        installedModels_.setIfChanged(std::move(installed));
    });
    onMain([&] { return hub_->refreshRunners(); }).get();
    if (rateSaved) rateSaved->get();
}

void Preparer::makeSamples(const ResourceID& id) {
    auto set = catalog_->sampleSet(id.payload());
    if (!set) throw quarn::QuarnError("샘플 정의 " + id.payload() + "가 없다");
    const auto progress = progressFor(id);
    options_.samples->make(*set, *catalog_,
                           [&](const std::string& message, double fraction) { progress(fraction, message); });
    // The version is recorded only after make has returned, so a failed or cancelled run leaves no
    // new record.
    recordMade(id, options_.samples->version(*set, *catalog_));
}

void Preparer::makeIndex(const ResourceID& id) {
    const Corpus& corpus = catalog_->corpus(id.payload());
    // The builder is copied on the main thread and then runs on the step's thread; replacing it
    // later does not affect this step. It is checked before the server starts, so a build without
    // it fails early.
    auto builder = onMain([&] { return indexBuilder_; });
    if (!builder) throw quarn::QuarnError("이 빌드에는 검색 색인을 만드는 기능이 없다: " + id.payload());
    startServer();
    // One plan serves the whole step, so the recorded version names the same embedding model that
    // built the index, even if the plan changes meanwhile.
    const quarn::ModelPlan models = plan();
    const quarn::OllamaEmbedder embedder{models.embed, hub_->client()};
    const auto progress = progressFor(id);
    builder(corpus, embedder, [&](double fraction) { progress(fraction, "문서 임베딩"); });
    recordMade(id, RagIndex::version(corpus, models.embed));
}

// The models are not pulled here: requirements lists them, and canStart refuses the step until the
// careful model and the second one, if planned, are ready.
void Preparer::makeJudgeSet(const ResourceID& id) {
    auto set = catalog_->sampleSet(id.payload());
    if (!set) throw quarn::QuarnError("판정 세트 " + id.payload() + "가 없다");
    auto builder = onMain([&] { return judgeSetBuilder_; });
    if (!builder) throw quarn::QuarnError("이 빌드에는 판정 세트를 준비하는 기능이 없다: " + id.payload());
    startServer();
    builder(*set, *catalog_, *hub_, progressFor(id));
    recordMade(id, JudgePrep::version(*set, *catalog_, hub_->carefulModel(), plan().second));
}

} // namespace vel
