#pragma once

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace quarn::tool {

// While alive, standard output and standard error that are terminals get every control character other
// than line feed and tab replaced by U+FFFD: model answers, catalog titles and file names are outside
// text, and an escape sequence in them would otherwise drive the terminal. Pipes and files get the bytes
// unchanged.
class TerminalOutput {
  public:
    TerminalOutput();
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

  private:
    struct Filtered;
    std::unique_ptr<Filtered> output_;
    std::unique_ptr<Filtered> error_;
};

// `text` with every control character other than line feed and tab replaced by U+FFFD, as TerminalOutput
// shows it; for output written around std::cout.
std::string withoutControlCharacters(std::string_view text);

// The stream buffer behind TerminalOutput: passes bytes on to `target` with the control characters
// replaced.
class ControlCharacterFilter : public std::streambuf {
  public:
    explicit ControlCharacterFilter(std::streambuf* target) : target_(target) {}
    ~ControlCharacterFilter() override;

  protected:
    int overflow(int character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    bool put(unsigned char byte);
    bool emit(const char* bytes, std::streamsize count);

    std::streambuf* target_;
    // A 0xC2 byte waits for the next one: C1 controls are C2 80 … C2 9F.
    bool pendingC2_ = false;
    bool failed_ = false;
};

} // namespace quarn::tool
