#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QuarnAI/Migration/CoreMigration.h"
#include "common/TempDir.h"

namespace migrationtest {

namespace fs = std::filesystem;

// An application root `app` and a core folder `core` in a fresh folder.
class MigrationTest : public ::testing::Test {
  protected:
    fs::path app() const { return dir.path() / "app"; }
    fs::path core() const { return dir.path() / "core"; }
    fs::path reportFile() const { return core() / "state" / "migrations.json"; }

    // Writes `contents` under the folder, creating the folders on the way.
    static void put(const fs::path& file, const std::string& contents = "x");
    static std::string read(const fs::path& file);
    // Every entry below the folder, relative and sorted; folders end with "/".
    static std::vector<std::string> tree(const fs::path& folder);
    static bool contains(const std::vector<std::string>& lines, const std::string& line);

    quarn::CoreMigration::Report migrateDravik() {
        return quarn::CoreMigration::run(quarn::CoreMigration::App::dravik(app()), core());
    }

    quarntest::TempDir dir;
};

// True when this file system clones files (FICLONE); ext4 does not.
bool canCloneIn(const fs::path& folder);

// An executable shell script.
void putScript(const fs::path& file, const std::string& body);

} // namespace migrationtest
