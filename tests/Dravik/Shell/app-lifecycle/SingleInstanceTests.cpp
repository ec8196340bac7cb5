// The first start makes the data folder, and makes it its owner's alone whatever the umask.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Dravik/UI/Shell/SingleInstance.h"
#include "common/TempDir.h"

namespace {

TEST(SingleInstance, TheFirstStartMakesThePrivateDataFolderWhateverTheUmask) {
    for (mode_t mask : {0000, 0002, 0022}) {
        SCOPED_TRACE(mask);
        quarntest::TempDir dir;
        auto folder = dir / "share/dravik";
        mode_t before = ::umask(mask);
        dravik::SingleInstance::Outcome outcome;
        {
            dravik::SingleInstance instance(folder);
            outcome = instance.claim(nullptr);
        }
        ::umask(before);
        EXPECT_EQ(outcome, dravik::SingleInstance::Outcome::primary);
        for (const auto& made : {folder, folder.parent_path()}) {
            struct stat info {};
            ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
        }
    }
}

} // namespace
