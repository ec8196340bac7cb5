#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using quarn::KeyValueStore;

namespace {

// A fresh store over `file`, as a program started again would read it.
std::shared_ptr<KeyValueStore> reopenedStore(const std::filesystem::path& file) {
    return KeyValueStore::shared(file);
}

TEST(KeyValueStore, InMemoryKeepsValues) {
    auto store = KeyValueStore::inMemory();
    EXPECT_EQ(store->string("a"), std::nullopt);
    store->set("a", "x");
    store->set("n", 5);
    EXPECT_EQ(store->string("a"), "x");
    EXPECT_EQ(store->string("n"), std::nullopt);
    EXPECT_EQ(store->value("n"), nlohmann::json(5));
    store->remove("a");
    store->remove("never-there");
    EXPECT_EQ(store->value("a"), std::nullopt);
    EXPECT_TRUE(store->file().empty());
}

TEST(KeyValueStore, FileStoreSurvivesARestart) {
    quarntest::TempDir dir;
    auto file = dir / "config/com.quarn.test/settings.json";
    {
        auto store = KeyValueStore::shared(file);
        store->set("UpdateTrack", "beta");
        store->set("runTogether", true);
        // One store per file within a program.
        EXPECT_EQ(KeyValueStore::shared(file), store);
        EXPECT_EQ(KeyValueStore::shared(dir / "config/com.quarn.test/../com.quarn.test/settings.json"),
                  store);
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto reopened = reopenedStore(file);
    EXPECT_EQ(reopened->string("UpdateTrack"), "beta");
    EXPECT_EQ(reopened->value("runTogether"), nlohmann::json(true));
    reopened->remove("UpdateTrack");
    EXPECT_EQ(nlohmann::json::parse(quarntest::readFile(file)), nlohmann::json({{"runTogether", true}}));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(KeyValueStore, BrokenFileIsKeptAsBad) {
    quarntest::TempDir dir;
    auto file = dir / "settings.json";
    std::string big = R"({"pad": ")" + std::string(KeyValueStore::maxFileBytes, 'x') + "\"}";
    std::string deep = R"({"x": )" + std::string(100, '[') + std::string(100, ']') + "}";
    for (const std::string& contents : {std::string("{\"UpdateTrack\": "), std::string("[1]"), big, deep}) {
        std::filesystem::remove(dir / "settings.json.bad");
        quarntest::writeFile(file, contents);
        {
            auto store = KeyValueStore::shared(file);
            EXPECT_EQ(store->value("UpdateTrack"), std::nullopt);
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(quarntest::readFile(dir / "settings.json.bad"), contents);
            store->set("UpdateTrack", "public");
        }
        EXPECT_EQ(reopenedStore(file)->string("UpdateTrack"), "public");
    }
}

TEST(KeyValueStore, DeviceInPlaceOfTheFileIsMovedAside) {
    quarntest::TempDir dir;
    auto file = dir / "settings.json";
    std::filesystem::create_symlink("/dev/zero", file);
    auto store = KeyValueStore::shared(file);
    EXPECT_EQ(store->value("a"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.json.bad"));
    store->set("a", "b");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
}

TEST(KeyValueStore, RefusesSettingsTheNextReadWouldRefuse) {
    quarntest::TempDir dir;
    auto file = dir / "settings.json";
    auto store = KeyValueStore::shared(file);
    store->set("kept", "yes");
    EXPECT_THROW(store->set("huge", std::string(KeyValueStore::maxFileBytes, 'x')), quarn::QuarnError);
    EXPECT_THROW(store->set("bytes", std::string("\xff\xfe")), quarn::QuarnError);
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 100; ++i)
        deep = nlohmann::json::array({deep});
    EXPECT_THROW(store->set("deep", deep), quarn::QuarnError);
    EXPECT_EQ(store->value("huge"), std::nullopt);
    EXPECT_EQ(store->value("bytes"), std::nullopt);
    EXPECT_EQ(store->value("deep"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(quarntest::readFile(file)), nlohmann::json({{"kept", "yes"}}));
}

TEST(KeyValueStore, StandardStoreLivesInTheUsersConfigFolder) {
    quarntest::TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(KeyValueStore::userConfigFolder(), dir.path());
    auto store = KeyValueStore::standard("com.quarn.test");
    EXPECT_EQ(store->file(), dir / "com.quarn.test/settings.json");
    EXPECT_THROW(KeyValueStore::standard(".."), quarn::QuarnError);
    EXPECT_THROW(KeyValueStore::standard("a/b"), quarn::QuarnError);
    EXPECT_THROW(KeyValueStore::standard(""), quarn::QuarnError);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_NE(KeyValueStore::userConfigFolder(), std::filesystem::path("relative/config"));
    if (saved) {
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
