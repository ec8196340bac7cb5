/*
 * Turns an error into the line shown to the user and, for a QuarnError, its detail. The
 * exception_ptr overloads rethrow the error to reach the ones taking a reference, which choose the
 * text by dynamic type and fall back to what(). Two process-wide settings supply the program's own
 * advice for a local model that is down or not installed.
 */
#include "QuarnSupport/QuarnError.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace {
constexpr const char* kLocalModelDown = "로컬 모델(Ollama)이 응답하지 않아요 — ";
constexpr const char* kUnknownError = "알 수 없는 오류가 발생했다";

// Holds only the pointer, so the text handed to the setter must outlive every later read.
std::atomic<const char*>& localModelRetry() {
    // The window's way; the command-line tools set theirs.
    static std::atomic<const char*> way{"단계 버튼(다시: …)을 누르면 다시 띄웁니다"};
    return way;
}
} // namespace

void QuarnError::setLocalModelRetry(const char* way) {
    localModelRetry().store(way);
}

namespace {
// Unlike the pointer above, a string cannot be replaced in one atomic step, so readers and the
// setter share a lock.
struct PreparationWay {
    std::mutex lock;
    std::string way = "[준비]를 누르면 설치합니다";
};
PreparationWay& preparationWay() {
    static PreparationWay slot;
    return slot;
}
} // namespace

std::string QuarnError::localServerMissing() {
    auto& slot = preparationWay();
    std::lock_guard guard(slot.lock);
    return "로컬 모델 서버가 아직 설치되지 않았어요 — 먼저 준비하세요: " + slot.way;
}

void QuarnError::setLocalServerPreparation(std::string way) {
    auto& slot = preparationWay();
    std::lock_guard guard(slot.lock);
    slot.way = std::move(way);
}

std::string QuarnError::describe(const std::exception& error) {
    if (auto* quarnError = dynamic_cast<const QuarnError*>(&error)) return quarnError->message;

    if (auto* network = dynamic_cast<const NetworkError*>(&error)) {
        bool loopbackDown = network->code == NetworkError::Code::cannotConnectToHost ||
                            network->code == NetworkError::Code::networkConnectionLost;
        if (loopbackDown && network->failingURL) {
            auto host = urlHost(*network->failingURL);
            if (host && *host == "127.0.0.1") return kLocalModelDown + std::string(localModelRetry().load());
        }
        return network->description;
    }

    // LocalizedError is not a std::exception, so this cast succeeds only for an object that
    // inherits from both. Without a description the later checks decide.
    if (auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        if (auto text = localized->errorDescription()) return *text;
    }
    // The file layer's own texts are the C++ library's English ("filesystem error: cannot …"): the user
    // reads which file and why in the words of the rest.
    if (auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string where = file->path1().string();
        // A failed rename of a to b reads "a → b: " followed by the reason.
        if (!file->path2().empty()) where += " → " + file->path2().string();
        std::string why = systemErrorText(file->code());
        return where.empty() ? why : where + ": " + why;
    }
    // A filesystem_error is also a system_error, so it must be handled before this check or its
    // paths would be lost.
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category() ||
            category == fileProblemCategory())
            return systemErrorText(system->code());
    }
    return error.what();
}

std::string QuarnError::detailOf(const std::exception& error) {
    if (auto* quarnError = dynamic_cast<const QuarnError*>(&error)) return quarnError->detail;
    return {};
}

std::string QuarnError::detailOf(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return detailOf(e);
    } catch (...) {
        return {};
    }
}

std::string QuarnError::describe(std::exception_ptr error) {
    // No error gives an empty line; the unknown-error text is for thrown values that are not a
    // std::exception.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return kUnknownError;
    }
}

} // namespace quarn
