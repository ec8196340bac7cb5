#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// A failure of the device's own image creator, by its kind.
class ImageCreatorError : public std::exception {
  public:
    enum class Kind {
        notSupported,
        unavailable,
        creationCancelled,
        faceInImageTooSmall,
        unsupportedLanguage,
        unsupportedInputImage,
        backgroundCreationForbidden,
        other,
    };

    explicit ImageCreatorError(Kind kind) : kind(kind) {}
    const char* what() const noexcept override { return "image creator error"; }

    Kind kind;
};

// One image creator of the device: its styles, and pictures of a text concept in one of them.
class ImageCreator {
  public:
    virtual ~ImageCreator() = default;
    // Style names ("animation", "illustration", "sketch") in the creator's order.
    virtual std::vector<std::string> availableStyles() const = 0;
    // The first picture the creator makes of the text concept `text` in `style` (one asked for); nothing when
    // it ends without one. Throws ImageCreatorError or the platform's error.
    virtual std::optional<Image> firstImage(const std::string& text, const std::string& style,
                                            const CancelToken& token) = 0;
};

// The device's image creation service.
class ImageCreatorBackend {
  public:
    virtual ~ImageCreatorBackend() = default;
    // Throws ImageCreatorError when no creator can be made.
    virtual std::unique_ptr<ImageCreator> makeCreator() const = 0;

    // This system's service. Linux has none: every creator is unavailable.
    static std::shared_ptr<const ImageCreatorBackend> system();
};

} // namespace quarn
