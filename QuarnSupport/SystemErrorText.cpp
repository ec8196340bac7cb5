/*
 * Turns errno values and FileProblem codes into Korean text. An errno goes through the switch
 * first and falls back to the C library's words; an error_code is sorted by its category before
 * its number is looked at.
 */
#include "QuarnSupport/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace quarn {

std::optional<std::string> koreanSystemErrorText(int error) {
    switch (error) {
    case ENOENT:
        return "파일이나 폴더가 없다";
    case EACCES:
    case EPERM:
        return "권한이 없다";
    case EISDIR:
        return "폴더다";
    case ENOTDIR:
        return "경로 중간에 폴더가 아닌 것이 있다";
    case EEXIST:
        return "이미 있다";
    case ENOSPC:
        return "디스크 공간이 모자라다";
    case EDQUOT:
        return "디스크 할당량을 넘었다";
    case EROFS:
        return "읽기 전용 파일 시스템이다";
    case ENAMETOOLONG:
        return "이름이 너무 길다";
    case ELOOP:
        return "심볼릭 링크가 너무 많이 이어진다";
    case EIO:
        return "입출력 오류가 났다";
    case EMFILE:
    case ENFILE:
        return "열린 파일이 너무 많다";
    case ENOMEM:
        return "메모리가 부족하다";
    case EBUSY:
    case ETXTBSY:
        return "다른 프로그램이 쓰고 있다";
    case EXDEV:
        return "다른 디스크로는 옮길 수 없다";
    case ENOTEMPTY:
        return "폴더가 비어 있지 않다";
    case EFBIG:
        return "파일이 너무 크다";
    case EINVAL:
        return "잘못된 인자다";
    default:
        return std::nullopt;
    }
}

std::string systemErrorText(int error) {
    if (auto korean = koreanSystemErrorText(error)) return *korean;
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

namespace {

class FileProblemCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "quarn-file"; }
    std::string message(int value) const override {
        switch (static_cast<FileProblem>(value)) {
        case FileProblem::notAFolder:
            return "폴더가 아니다";
        }
        // Reached for a number outside the enum, which an error_code can carry because it stores a
        // plain int.
        return "파일 문제";
    }
};

} // namespace

const std::error_category& fileProblemCategory() {
    // Categories compare by address, so this single instance is what lets systemErrorText
    // recognise the codes made below.
    static const FileProblemCategory category;
    return category;
}

std::error_code make_error_code(FileProblem problem) {
    return {static_cast<int>(problem), fileProblemCategory()};
}

std::string systemErrorText(const std::error_code& error) {
    // Numbers overlap between categories: notAFolder is 1, which is EPERM on Linux, so without
    // this test it would read as a missing permission.
    if (error.category() == fileProblemCategory()) return error.message();
    return systemErrorText(error.value());
}

} // namespace quarn
