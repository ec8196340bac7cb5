#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quarn {

// The one error that carries a sentence for the user.
class QuarnError : public std::exception {
  public:
    explicit QuarnError(std::string message, bool isRefusal = false)
        : message(std::move(message)), isRefusal(isRefusal) {}
    // `message` for the user, `detail` beside it for the log and the command-line tools.
    static QuarnError withDetail(std::string message, std::string detail) {
        QuarnError error(std::move(message));
        error.detail = std::move(detail);
        return error;
    }

    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const QuarnError& other) const {
        return message == other.message && isRefusal == other.isRefusal;
    }

    // Korean sentences that say what happened and what to do, in the words of the screen.
    std::string message;
    // What only the log and the command-line tools show: a server's own words, the path of a field in an
    // answer, a variable's name. Empty when the message says it all.
    std::string detail;
    // True only when a language model refused to answer on safety grounds.
    bool isRefusal = false;

    // Any error to the one line shown to the user. Never throws.
    static std::string describe(const std::exception& error);
    static std::string describe(std::exception_ptr error);
    // The detail of a QuarnError; empty for any other error. Never throws.
    static std::string detailOf(const std::exception& error);
    static std::string detailOf(std::exception_ptr error);

    // How the user of this program brings the local model back once it stops answering, said at the end of
    // that failure's line: the window's "단계 버튼(다시: …)을 누르면 다시 띄웁니다" unless a program without
    // that button names its own way at its start. `way` is a literal, kept for the program's life.
    static void setLocalModelRetry(const char* way);

    // What a request that needs the local model server says when none is installed: "로컬 모델 서버가 아직
    // 설치되지 않았어요 — 먼저 준비하세요", then how in this program: the window's "[준비]를 누르면
    // 설치합니다" unless a program without that button names its own way (a command) once it knows it.
    static std::string localServerMissing();
    static void setLocalServerPreparation(std::string way);
};

// Errors that carry their own user-facing description (downloader failures and the like).
class LocalizedError {
  public:
    virtual ~LocalizedError() = default;
    virtual std::optional<std::string> errorDescription() const = 0;
};

} // namespace quarn
