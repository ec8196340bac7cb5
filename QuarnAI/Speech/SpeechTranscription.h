#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuarnAI/Speech/MeetingTranscriptLine.h"
#include "QuarnAI/Speech/SpeechBackend.h"

namespace quarn {

// Turns a whole audio file into timed lines of text.
class Transcriber {
  public:
    // The fraction of the file covered so far, 0 to 1, from a background task.
    using Progress = std::function<void(double fraction)>;

    virtual ~Transcriber() = default;
    // The lines in the order of the recognizer's results. Blocks; run it in a task.
    virtual std::vector<MeetingTranscriptLine>
    transcribe(const std::filesystem::path& file, const Progress& progress,
               const CancelToken& token = CancelToken::current()) = 0;
};

// Transcription with the on-device recognizer for one language. Every call builds its own analysis.
class SpeechTranscription : public Transcriber {
  public:
    // Texts join into one line while their characters add up to less than this.
    static constexpr size_t lineLimit = 160;

    explicit SpeechTranscription(std::string locale,
                                 std::shared_ptr<SpeechBackend> backend = SpeechBackend::system());

    const std::string& locale() const { return locale_; }

    // Throws QuarnError "이 컴퓨터는 <locale> 받아쓰기를 지원하지 않는다" when the language is not supported,
    // else the error of the assets, the file or the analysis unchanged.
    std::vector<MeetingTranscriptLine> transcribe(const std::filesystem::path& file, const Progress& progress,
                                                  const CancelToken& token = CancelToken::current()) override;

  private:
    std::string locale_;
    std::shared_ptr<SpeechBackend> backend_;
};

} // namespace quarn
