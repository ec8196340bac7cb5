/*
 * Checks that FFmpeg's shared libraries are loaded at run time under the right names and that a
 * failed load says which one was at fault. The success cases use the shared instance from get().
 * The failure cases take the names from builtSonames(), spoil one and construct a separate
 * FFmpegLibrary, whose QuarnError text ffmpegLoadMessage hands back for an exact comparison.
 */
#include <gtest/gtest.h>

#include "QuarnAI/Audio/FFmpegLibrary.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;
using quarn::ffmpeg::FFmpegLibrary;

namespace {

// The fallback text matches no expected message, so a load that wrongly succeeds fails the
// comparison.
std::string ffmpegLoadMessage(const FFmpegLibrary::Sonames& sonames) {
    try {
        FFmpegLibrary library(sonames);
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(FFmpegLibrary, SonamesFollowTheHeaders) {
    auto sonames = FFmpegLibrary::builtSonames();
    // The expected number comes from the headers this test is compiled against, so names and
    // headers must move together.
    EXPECT_EQ(sonames.avutil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_EQ(sonames.swresample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR));
    EXPECT_EQ(sonames.avcodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(sonames.avformat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
}

TEST(FFmpegLibrary, LoadsEveryFunction) {
    const auto& library = FFmpegLibrary::get();
    EXPECT_NE(library.av_log_set_level, nullptr);
    EXPECT_NE(library.swr_convert, nullptr);
    EXPECT_NE(library.avcodec_open2, nullptr);
    EXPECT_NE(library.avio_closep, nullptr);
    EXPECT_NE(library.avcodec_find_encoder_by_name("aac"), nullptr);
    // A second get() must return the same object, not load again.
    EXPECT_EQ(&FFmpegLibrary::get(), &library);
}

TEST(FFmpegLibrary, AMissingLibraryIsNamed) {
    const std::string missing = "libquarn-missing.so.1";
    struct Case {
        const char* what;
        std::string FFmpegLibrary::Sonames::*field;
    };
    const Case cases[] = {
        {"avutil", &FFmpegLibrary::Sonames::avutil},
        {"swresample", &FFmpegLibrary::Sonames::swresample},
        {"avcodec", &FFmpegLibrary::Sonames::avcodec},
        {"avformat", &FFmpegLibrary::Sonames::avformat},
    };
    for (const auto& c : cases) {
        // Starting from fresh names in each round keeps one wrong name per case; otherwise the
        // earlier missing library would still be there.
        auto sonames = FFmpegLibrary::builtSonames();
        sonames.*c.field = missing;
        EXPECT_EQ(ffmpegLoadMessage(sonames), "FFmpeg 라이브러리를 불러오지 못했다: libquarn-missing.so.1")
            << c.what;
    }
}

TEST(FFmpegLibrary, ALibraryWithoutTheFunctionsIsNamedWithTheFunction) {
    // libavutil loads but holds none of libavformat's functions.
    auto sonames = FFmpegLibrary::builtSonames();
    sonames.avformat = sonames.avutil;
    EXPECT_EQ(ffmpegLoadMessage(sonames),
              "FFmpeg 라이브러리를 불러오지 못했다: " + sonames.avutil + " (avformat_open_input)");
}

} // namespace
