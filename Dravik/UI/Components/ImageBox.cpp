#include "Dravik/UI/Components/ImageBox.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <algorithm>
#include <array>
#include <cassert>

#include "Dravik/Model/App/AppServices.h"
#include "Dravik/Model/App/ImageFile.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Task.h"

namespace dravik {

namespace {

QCache<QString, ImageBox>& imageCache() {
    static QCache<QString, ImageBox> cache(ImageBox::capacity);
    return cache;
}

[[maybe_unused]] bool onMainThread() {
    return !QCoreApplication::instance() ||
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Picture formats only: a vector drawing has no pixel size of its own to check before decoding.
bool isRasterFormat(const QByteArray& format) {
    static const std::array<QByteArray, 6> formats = {"png", "jpeg", "jpg", "gif", "bmp", "webp"};
    return std::find(formats.begin(), formats.end(), format.toLower()) != formats.end();
}

std::optional<QImage> decode(OpenImageFile opened) {
    QFile file;
    if (!file.open(opened.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || !isRasterFormat(reader.format())) return std::nullopt;
    // The header's size is checked before a pixel is decoded: a small file may claim gigapixels.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (static_cast<int64_t>(size.width()) * size.height() > ImageBox::maxPixels) return std::nullopt;
    // The reader's own allocation limit still holds for what it decodes.
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace

std::optional<QImage> ImageBox::load(const std::optional<std::filesystem::path>& file) {
    assert(onMainThread());
    if (!file || file->empty()) return std::nullopt;
    auto& cache = imageCache();
    if (auto version = imageFileVersion(*file)) {
        if (const ImageBox* box = cache.object(QString::fromStdString(imageCacheKey(*file, *version))))
            return box->image();
    }
    auto opened = OpenImageFile::open(*file);
    if (!opened) return std::nullopt;
    // Stored under the version that was read, which may be newer than the one looked up.
    const QString key = QString::fromStdString(imageCacheKey(*file, opened->version()));
    std::optional<QImage> image = decode(std::move(*opened));
    if (!image) return std::nullopt;
    cache.insert(key, new ImageBox(*image));
    return image;
}

void ImageBox::loadLater(const std::optional<std::filesystem::path>& file,
                         std::function<void(std::optional<QImage>)> done) {
    assert(onMainThread());
    if (!file || file->empty()) {
        done(std::nullopt);
        return;
    }
    if (auto version = imageFileVersion(*file)) {
        if (const ImageBox* box =
                imageCache().object(QString::fromStdString(imageCacheKey(*file, *version)))) {
            done(box->image());
            return;
        }
    }
    struct Decoded {
        QString key;
        std::optional<QImage> image;
    };
    auto task = quarn::Task<Decoded>::run([file = *file] {
        auto opened = OpenImageFile::open(file);
        if (!opened) return Decoded{};
        Decoded decoded{QString::fromStdString(imageCacheKey(file, opened->version())), std::nullopt};
        decoded.image = decode(std::move(*opened));
        return decoded;
    });
    task.then(quarn::MainQueue::shared(), [done = std::move(done)](quarn::Outcome<Decoded> outcome) {
        std::optional<QImage> image;
        if (outcome.succeeded() && outcome.value().image) {
            image = std::move(outcome.value().image);
            imageCache().insert(outcome.value().key, new ImageBox(*image));
        }
        done(std::move(image));
    });
}

void ImageBox::clear() {
    assert(onMainThread());
    imageCache().clear();
}

int ImageBox::cachedCount() {
    return static_cast<int>(imageCache().count());
}

namespace {

// Stands between the system's source and the model: pictures go before the model frees its own memory.
class ClearingPressureSource final : public PressureSource {
  public:
    explicit ClearingPressureSource(std::shared_ptr<PressureSource> inner) : inner_(std::move(inner)) {}
    void start(std::function<void()> onEvent) override {
        // The inner source calls back only while it lives, and this object owns it.
        inner_->start([this, onEvent = std::move(onEvent)] {
            if (inner_->level() != Level::normal) ImageBox::clear();
            onEvent();
        });
    }
    Level level() const override { return inner_->level(); }

  private:
    std::shared_ptr<PressureSource> inner_;
};

} // namespace

std::shared_ptr<PressureSource> ImageBox::clearingOnWarning(std::shared_ptr<PressureSource> source) {
    return std::make_shared<ClearingPressureSource>(std::move(source));
}

} // namespace dravik
