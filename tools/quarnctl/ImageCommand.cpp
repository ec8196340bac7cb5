/*
 * Crops, scales or JPEG-encodes one picture through OCREngine. The handler takes all options off
 * first, leaving the action, the input and the output, then decodes the input once for whichever
 * action follows. Crop and scale save through writeImage, which picks the format by file name,
 * while jpeg encodes in memory and writes the bytes itself.
 */
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"

namespace quarnctl {
namespace {

// from_chars accepts "nan" and "inf", so the finite check is what keeps them out of the range
// checks and casts that follow.
std::optional<double> imageNumber(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads X,Y,W,H. For "0.1,0.2,0.5,0.5" the first comma is at 3, so the first part is "0.1" and the
// next starts at 4. A space after a comma fails, because from_chars skips no whitespace. The
// values' range is not checked here.
std::optional<quarn::NormalizedRect> imageRect(const std::string& text) {
    double parts[4];
    size_t start = 0;
    for (int index = 0; index < 4; ++index) {
        const size_t comma = text.find(',', start);
        // The first three parts must be followed by a comma and the fourth must not, so "1,2,3"
        // fails at the third part and "1,2,3,4,5" at the fourth.
        if ((index < 3) != (comma != std::string::npos)) return std::nullopt;
        auto value =
            imageNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!value) return std::nullopt;
        parts[index] = *value;
        // After the fourth part npos + 1 wraps to 0, which is never used because the loop ends.
        start = comma + 1;
    }
    return quarn::NormalizedRect{parts[0], parts[1], parts[2], parts[3]};
}

bool namesJPEG(const std::filesystem::path& file) {
    auto extension = file.extension().string();
    // tolower is undefined for negative values other than EOF, hence the unsigned char cast for
    // bytes above 127.
    for (auto& character : extension)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return extension == ".jpg" || extension == ".jpeg";
}

// PNG, or JPEG when the name ends in .jpg or .jpeg.
void writeImage(const quarn::Image& image, const std::filesystem::path& file, double quality) {
    if (namesJPEG(file)) {
        quarn::OCREngine::writeJPEG(image, file, quality);
    } else {
        quarn::OCREngine::writePNG(image, file);
    }
    std::cout << image.width << "x" << image.height << " " << file.string() << "\n";
}

constexpr const char* imageUsage =
    "usage: image crop IMG OUT --rect X,Y,W,H [--margin M] [--headroom E] [--min-side S] [--quality Q]\n"
    "       image scale IMG OUT --factor F [--quality Q]\n"
    "       image jpeg IMG OUT [--max-side N] [--quality Q]";

int image(const Args& arguments) {
    Args args = arguments;
    auto rectText = takeOption(args, "--rect");
    auto marginText = takeOption(args, "--margin");
    auto headroomText = takeOption(args, "--headroom");
    auto minimumSideText = takeOption(args, "--min-side");
    auto factorText = takeOption(args, "--factor");
    auto maxSideText = takeOption(args, "--max-side");
    auto qualityText = takeOption(args, "--quality");
    if (args.size() != 3) return usageError(imageUsage);
    // A reference into args, which must not change from here on.
    const std::string& action = args[0];
    const std::filesystem::path output = args[2];

    // An absent option yields the fallback and a malformed one yields nullopt, so a typing error
    // is reported and not replaced by the default.
    auto number = [](const std::optional<std::string>& text, double fallback) -> std::optional<double> {
        return text ? imageNumber(*text) : std::optional<double>(fallback);
    };
    auto quality = number(qualityText, 0.85);
    if (!quality || *quality < 0 || *quality > 1) return usageError("--quality takes a number from 0 to 1");

    const auto picture = quarn::OCREngine::loadImage(args[1]);
    if (action == "crop") {
        auto rect = rectText ? imageRect(*rectText) : std::nullopt;
        auto margin = number(marginText, 0);
        auto headroom = number(headroomText, 0);
        auto minimumSide = number(minimumSideText, 1);
        if (!rect) return usageError("crop needs --rect X,Y,W,H (fractions of the image)");
        if (!margin || !headroom || !minimumSide || *minimumSide < 1 || *minimumSide > 30'000)
            return usageError("--margin and --headroom take numbers, --min-side a size from 1 to 30000");
        // The range check above makes the cast to int well defined; a fraction is dropped, so 64.9
        // becomes 64.
        auto part =
            quarn::OCREngine::crop(picture, *rect, *margin, *headroom, static_cast<int>(*minimumSide));
        if (!part) {
            std::cerr << "quarnctl: the rectangle does not cover any of the image\n";
            return 1;
        }
        writeImage(*part, output, *quality);
        return 0;
    }
    if (action == "scale") {
        auto factor = factorText ? imageNumber(*factorText) : std::nullopt;
        if (!factor) return usageError("scale needs --factor F");
        auto scaled = quarn::OCREngine::scale(picture, *factor);
        if (!scaled) {
            std::cerr << "quarnctl: the scaled image would be too large\n";
            return 1;
        }
        writeImage(*scaled, output, *quality);
        return 0;
    }
    if (action == "jpeg") {
        auto maxSide = number(maxSideText, 1280);
        if (!maxSide || *maxSide < 1 || *maxSide > 30'000)
            return usageError("--max-side takes a size from 1 to 30000");
        // The result is JPEG whatever the output is called, even OUT.png.
        auto bytes = quarn::OCREngine::jpegData(picture, static_cast<int>(*maxSide), *quality);
        if (!bytes) {
            std::cerr << "quarnctl: the image could not be encoded\n";
            return 1;
        }
        // A bare name such as "out.jpg" has an empty parent path and needs no folder.
        if (!output.parent_path().empty()) quarn::createFolders(output.parent_path());
        quarn::writeAtomically(output, *bytes);
        std::cout << bytes->size() << " bytes " << output.string() << "\n";
        return 0;
    }
    return usageError(imageUsage);
}

Registration imageRegistration({"image", "image crop|scale|jpeg IMG OUT [options]",
                           "crop, scale or JPEG-encode a PNG or JPEG picture (output PNG, or JPEG by name)",
                           image});

} // namespace
} // namespace quarnctl
