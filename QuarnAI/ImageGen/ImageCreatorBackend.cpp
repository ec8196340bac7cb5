/*
 * Supplies the system's image creator service as one shared backend without state, whose
 * makeCreator always throws, so callers meet the absence as an ordinary ImageCreatorError.
 */
#include "QuarnAI/ImageGen/ImageCreatorBackend.h"

namespace quarn {

namespace {

class UnavailableImageCreatorBackend : public ImageCreatorBackend {
  public:
    std::unique_ptr<ImageCreator> makeCreator() const override {
        throw ImageCreatorError(ImageCreatorError::Kind::unavailable);
    }
};

} // namespace

std::shared_ptr<const ImageCreatorBackend> ImageCreatorBackend::system() {
    static const auto backend = std::make_shared<const UnavailableImageCreatorBackend>();
    return backend;
}

} // namespace quarn
