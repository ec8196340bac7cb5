#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace dravik {

class PressureSource;

// One decoded picture as the value of the process's image cache. The cache keeps at most 80 of them,
// keyed by file path, modification time in nanoseconds and size, so each version of a file is decoded
// once; a failed load is neither cached nor remembered. Main thread only: screens load while they draw.
class ImageBox {
  public:
    explicit ImageBox(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }

    // The picture of `file`, from the cache or decoded now; nothing without a file, for anything but a
    // regular file, for what is no picture and for a picture larger than the decoding limits.
    static std::optional<QImage> load(const std::optional<std::filesystem::path>& file);
    // The same picture for `done`, decoded on a worker so that a screen shows at once and its pictures
    // follow: at once (before returning) when the cache holds it or there is nothing to load, else on the
    // main queue once decoded, and into the cache then. The caller checks that its receiver still lives.
    static void loadLater(const std::optional<std::filesystem::path>& file,
                          std::function<void(std::optional<QImage>)> done);
    // Empties the cache: memory is short.
    static void clear();
    static int cachedCount();
    // `source` as the app model hears it, the cache emptied first on every warning or critical event.
    static std::shared_ptr<PressureSource> clearingOnWarning(std::shared_ptr<PressureSource> source);

    static constexpr int capacity = 80;
    static constexpr int64_t maxPixels = 100'000'000;

  private:
    QImage image_;
};

} // namespace dravik
