/*
 * Runs CatalogStore against a temporary folder: installing signed versions, opening the current
 * one, and refusing what no longer matches its manifest. An install checks the envelope, gathers
 * the contents by digest, reusing those of the current version, then switches the "current" file
 * to the new version and writes the entity tag. Opening follows "current" to a version folder and
 * checks its manifest and files again. The tests damage the folder by hand between those calls, or
 * compare snapshots of it, to show what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "VelCore/Catalog/Store/CatalogStore.h"
#include "common/Eventually.h"
#include "common/SignedCatalog.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarntest::CatalogVersion;
using vel::CatalogError;
using vel::CatalogStore;

// The salt is added to each of the three files, so two versions with different salts share no
// content, while equal salts give equal digests. The image holds a zero byte, so its length of 6
// is given explicitly.
CatalogVersion versionNamed(const std::string& name, const std::string& salt = "") {
    return CatalogVersion{name,
                          {{"packages.json", "[]" + salt},
                           {"scenarios/clinic.json", "[{\"id\":\"a\"}]" + salt},
                           {"images/logo.png", std::string("\x89PNG\0\1", 6) + salt}}};
}

// Every entry below `folder` with its contents (folders as "/"): what "changes no file" compares.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto name = entry.path().lexically_relative(folder).string();
        // Folders are recorded too, so an empty folder left behind also shows up as a difference.
        entries[name] = entry.is_directory() ? "/" : quarntest::readFile(entry.path());
    }
    return entries;
}

// Gives each test its own folder, key pair and fetch counter. Every call to store() builds a new
// CatalogStore, so what one call knows of an earlier one comes from the files on disk.
class Store : public testing::Test {
  protected:
    // The build number is 10, the figure that minApp is measured against in these tests.
    CatalogStore store() const { return CatalogStore(dir / "Catalog", {signer.publicKey()}, 10); }

    // Installs `version`, serving its files from memory and counting the fetches.
    vel::CatalogManifest install(const CatalogVersion& version,
                                 std::optional<std::string> etag = std::nullopt) {
        // Keyed by digest, because the store asks for content by digest and not by path. Files
        // with equal bytes share one entry.
        auto contents = version.byDigest();
        return store().install(signer.sign(version.manifest()), etag,
                               [this, contents](const std::string& digest) {
                                   ++fetches;
                                   auto found = contents.find(digest);
                                   // A digest that is not in the version throws, which makes the
                                   // install fail instead of storing empty content.
                                   if (found == contents.end()) throw std::runtime_error("no such file");
                                   return found->second;
                               });
    }

    fs::path folder() const { return dir / "Catalog"; }
    std::string current() const { return quarntest::readFile(folder() / "current"); }

    quarntest::TempDir dir;
    quarntest::CatalogSigner signer;
    // Atomic because an install may run several fetches at once. Tests set it back to 0 to count a
    // single install.
    std::atomic<int> fetches = 0;
};

TEST_F(Store, InstallThenOpenGivesTheVersionAndItsFiles) {
    auto version = versionNamed("v1");
    auto manifest = install(version, "\"tag-1\"");
    EXPECT_EQ(manifest, version.manifest());
    auto opened = store().open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->root, folder() / "v1" / "root");
    EXPECT_EQ(opened->manifest, version.manifest());
    for (const auto& [path, bytes] : version.files)
        EXPECT_EQ(quarntest::readFile(opened->root / path), bytes);
    EXPECT_EQ(current(), "v1");
    // The tag is stored under the name of its version, so a tag left from another version can be
    // recognised.
    EXPECT_EQ(quarntest::readFile(folder() / "etag"), "v1\n\"tag-1\"");
    EXPECT_EQ(store().etag(*opened), "\"tag-1\"");
    // The whole signed envelope is kept, not just the manifest, so the signature can be checked
    // again on opening.
    EXPECT_EQ(quarntest::readFile(folder() / "v1" / "manifest.json"),
              signer.sign(version.manifest()).encode());
    EXPECT_EQ(fetches, 3);
}

TEST_F(Store, CurrentPointer) {
    install(versionNamed("v1"));
    // Blanks and the line end around the name are ignored.
    quarntest::writeFile(folder() / "current", "  v1\n");
    EXPECT_TRUE(store().open());
    // The name must be one folder name of an installed version. "../Catalog/v1" would lead to the
    // right folder and is still refused.
    for (std::string bad : {"v1/root", "", "\n", "v2", "../Catalog/v1"}) {
        quarntest::writeFile(folder() / "current", bad);
        EXPECT_FALSE(store().open()) << bad;
    }
    fs::remove(folder() / "current");
    EXPECT_FALSE(store().open());
}

// What a screen needs to say instead of waiting: which version was refused and why, as the log says it.
TEST_F(Store, OpeningSaysWhichVersionWasRefusedAndWhy) {
    auto version = versionNamed("2026.12");
    install(version);
    std::vector<std::string> logged;
    auto watched = store();
    // The log is set on this one object, so the same store must be used for the calls whose lines
    // are counted.
    watched.log = [&](const std::string& line) { logged.push_back(line); };
    auto opened = watched.openCurrent();
    EXPECT_TRUE(opened.catalog);
    EXPECT_EQ(opened.refusal, std::nullopt);

    fs::path file = folder() / "2026.12" / "root" / "packages.json";
    // Turns "[]" into "[}", which keeps the size, so only the digest can reveal the change.
    quarntest::writeFile(file, "[}" + quarntest::readFile(file).substr(2));
    opened = watched.openCurrent();
    EXPECT_FALSE(opened.catalog);
    EXPECT_EQ(opened.refusal, (CatalogStore::Refusal{"2026.12", "받은 파일이 목록과 다르다: packages.json"}));
    // One line in all: the successful opening before it wrote nothing.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "version 2026.12 not used: 받은 파일이 목록과 다르다: packages.json");

    quarntest::writeFile(folder() / "current", "../Catalog/2026.12");
    EXPECT_EQ(watched.openCurrent().refusal,
              (CatalogStore::Refusal{"../Catalog/2026.12", "카탈로그 목록이 올바르지 않다: version"}));
    // Nothing installed: nothing to refuse.
    fs::remove(folder() / "current");
    // No catalog and no refusal means nothing is installed; a refusal means something is there but
    // cannot be used.
    opened = watched.openCurrent();
    EXPECT_FALSE(opened.catalog);
    EXPECT_EQ(opened.refusal, std::nullopt);
}

TEST_F(Store, AVersionFolderMustHoldItsOwnManifest) {
    install(versionNamed("v1"));
    // The copy is complete and its signature still holds. It fails because the signed manifest
    // names v1 while the folder is called v2.
    fs::copy(folder() / "v1", folder() / "v2", fs::copy_options::recursive);
    quarntest::writeFile(folder() / "current", "v2");
    EXPECT_FALSE(store().open());
    EXPECT_FALSE(store().openVersion("v2"));
    EXPECT_TRUE(store().openVersion("v1"));
}

TEST_F(Store, OneFlippedByteInAnyFileGivesNoCatalog) {
    auto version = versionNamed("v1");
    install(version);
    // Each file is damaged in three ways: a flipped bit that keeps the size, removal, and one
    // extra byte. It is restored afterwards, so the next round starts with a single damaged file.
    for (const auto& [path, bytes] : version.files) {
        fs::path file = folder() / "v1" / "root" / path;
        std::string flipped = bytes;
        flipped[flipped.size() / 2] ^= 0x01;
        quarntest::writeFile(file, flipped);
        EXPECT_FALSE(store().open()) << path;
        quarntest::writeFile(file, bytes);
        EXPECT_TRUE(store().open()) << path;
        fs::remove(file);
        EXPECT_FALSE(store().open()) << path;
        quarntest::writeFile(file, bytes + "x");
        EXPECT_FALSE(store().open()) << path;
        quarntest::writeFile(file, bytes);
    }
    auto stored = quarntest::readFile(folder() / "v1" / "manifest.json");
    // The last two characters give way to one brace, so here the stored envelope is damaged while
    // the files it lists are intact.
    quarntest::writeFile(folder() / "v1" / "manifest.json", stored.substr(0, stored.size() - 2) + "}");
    EXPECT_FALSE(store().open());
}

// Loading reads every ".json" file of a folder, so a file the manifest does not list makes the version
// unusable rather than reaching the catalog unsigned.
TEST_F(Store, AnUnlistedEntryGivesNoCatalog) {
    install(versionNamed("v1"));
    fs::path root = folder() / "v1" / "root";
    quarntest::writeFile(root / "scenarios" / "extra.json", "[]");
    EXPECT_FALSE(store().open());
    fs::remove(root / "scenarios" / "extra.json");
    ASSERT_TRUE(store().open());

    // An empty folder holds nothing that could be loaded, so it is tolerated.
    fs::create_directories(root / "empty");
    EXPECT_TRUE(store().open());

    // The link is refused for being a link; its target plays no part.
    fs::create_symlink("/etc/passwd", root / "scenarios" / "link.json");
    EXPECT_FALSE(store().open());
    fs::remove(root / "scenarios" / "link.json");

    // Opening a pipe for reading waits for a writer, so this entry has to be refused by its type,
    // before a read is tried.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(store().open());
    fs::remove(root / "pipe");

    // A listed file replaced by a link to the same bytes is not the installed file either.
    fs::rename(root / "packages.json", dir / "packages.json");
    fs::create_symlink(dir / "packages.json", root / "packages.json");
    EXPECT_FALSE(store().open());
}

TEST_F(Store, AVersionForANewerBuildDoesNotOpen) {
    auto version = versionNamed("v1");
    // Equal to the build number of store(), so the install and the first opening succeed; a store
    // of build 9 must refuse the same folder.
    version.minApp = 10;
    install(version);
    EXPECT_TRUE(store().open());
    EXPECT_FALSE(CatalogStore(folder(), {signer.publicKey()}, 9).open());
    // The signature is checked on opening as well: a store with another key does not accept what
    // is already installed.
    quarntest::CatalogSigner other;
    EXPECT_FALSE(CatalogStore(folder(), {other.publicKey()}, 10).open());
}

TEST_F(Store, StoredEntityTag) {
    install(versionNamed("v1"));
    auto opened = *store().open();
    // The first line must name the opened version and exactly one line that is not empty must
    // follow. In the second case the blank line is skipped, but the spaces around the tag belong
    // to it. With two lines after the name, neither is taken as the tag.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"v1\n\"x\"", "\"x\""},     {"v1\n\n tag \n", " tag "}, {"v1", std::nullopt},
        {"v1\na\nb", std::nullopt}, {"v2\nx", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& [text, tag] : cases) {
        quarntest::writeFile(folder() / "etag", text);
        EXPECT_EQ(store().etag(opened), tag) << text;
    }
    fs::remove(folder() / "etag");
    EXPECT_EQ(store().etag(opened), std::nullopt);
}

TEST_F(Store, ContentIsFetchedOncePerDigestAndReusedFromTheCurrentVersion) {
    // Three files but two contents: "same" is fetched once and written to both paths.
    CatalogVersion shared{"v1", {{"a.json", "same"}, {"b/c.json", "same"}, {"d.json", "other"}}};
    install(shared);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(quarntest::readFile(folder() / "v1/root/b/c.json"), "same");

    fetches = 0;
    // Both contents are already in v1. The paths do not matter: x.json takes the bytes that v1
    // holds as d.json.
    CatalogVersion unchanged{"v2", {{"x.json", "other"}, {"a.json", "same"}}};
    install(unchanged);
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(current(), "v2");

    fetches = 0;
    // "other" comes from v2, the current version by now, so "new" is the one fetch left.
    CatalogVersion oneNew{"v3", {{"x.json", "other"}, {"n.json", "new"}}};
    install(oneNew);
    EXPECT_EQ(fetches, 1);
}

TEST_F(Store, NeverMoreThanSixFetchesAtOnce) {
    CatalogVersion many{"v1", {}};
    for (int i = 0; i < 20; ++i)
        many.files.push_back({"f" + std::to_string(i), "content " + std::to_string(i)});
    auto contents = many.byDigest();
    std::mutex mutex;
    int running = 0;
    int most = 0;
    std::set<std::string> asked;
    // Set after a wait has run out, so that the other fetches do not each wait ten seconds as
    // well.
    std::atomic<bool> oneAtATime{false};
    store().install(signer.sign(many.manifest()), std::nullopt, [&](const std::string& digest) {
        {
            std::lock_guard lock(mutex);
            asked.insert(digest);
            most = std::max(most, ++running);
        }
        // Fetches at once are waited for, not hoped for within a spell: none ends before a second has begun.
        // A store that fetched one at a time ends the wait once, at the limit.
        auto overlapped = [&] {
            std::lock_guard lock(mutex);
            return most >= 2;
        };
        if (!oneAtATime && !quarntest::eventually(overlapped, std::chrono::seconds(10))) oneAtATime = true;
        // Held a while longer, so that every fetch the store allows is under way together.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The count drops before the fetch returns, so it never exceeds the number of fetches
        // really under way and "most" cannot overstate them.
        std::lock_guard lock(mutex);
        --running;
        return contents.at(digest);
    });
    // At most 6 is the store's limit; at least 2 shows that fetches do overlap.
    EXPECT_LE(most, 6);
    EXPECT_GE(most, 2);
    EXPECT_EQ(asked.size(), 20u);
    EXPECT_TRUE(store().open());
}

// A type of its own, so the test can tell that the exception of the fetch reaches the caller
// unchanged and is not replaced by a CatalogError.
struct FetchRefused : std::runtime_error {
    FetchRefused() : std::runtime_error("refused") {}
};

TEST_F(Store, AFailedFetchLeavesTheStoreAsItWas) {
    install(versionNamed("v1"), "\"one\"");
    auto before = snapshot(folder());
    // With this salt none of the contents exists in v1, so nothing can be reused and the second
    // fetch is sure to be asked for.
    auto next = versionNamed("v2", "changed");
    auto contents = next.byDigest();
    std::atomic<int> calls = 0;
    auto failing = [&](const std::string& digest) -> std::string {
        // Failing on the second call lets another fetch go first, so there may already be staged
        // content to clear away.
        if (++calls == 2) throw FetchRefused();
        return contents.at(digest);
    };
    EXPECT_THROW(store().install(signer.sign(next.manifest()), "\"two\"", failing), FetchRefused);
    EXPECT_EQ(snapshot(folder()), before);
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
}

// Wrong bytes count as a mismatch whether their size is equal, one too large, or over the limit,
// and each refusal must leave the folder as it was.
TEST_F(Store, BytesThatDoNotMatchTheManifestAreRefused) {
    install(versionNamed("v1"));
    auto before = snapshot(folder());
    auto next = versionNamed("v2", "changed");
    struct Case {
        std::string name;
        std::function<std::string(const std::string& real)> serve;
    };
    const std::vector<Case> cases = {
        {"other bytes of the same size",
         [](const std::string& real) { return std::string(real.size(), 'x'); }},
        {"one byte more", [](const std::string& real) { return real + "x"; }},
        {"over the size limit",
         [](const std::string&) { return std::string(CatalogStore::maxFileBytes + 1, 'x'); }},
    };
    auto contents = next.byDigest();
    // The first listed file is packages.json, the name expected in the error. The other digests
    // get their real bytes, so nothing else can fail.
    auto firstDigest = next.manifest().files[0].sha256;
    for (const auto& c : cases) {
        auto fetch = [&](const std::string& digest) {
            return digest == firstDigest ? c.serve(contents.at(digest)) : contents.at(digest);
        };
        try {
            store().install(signer.sign(next.manifest()), std::nullopt, fetch);
            // Reached only when install returns, which would mean that the wrong bytes were taken.
            ADD_FAILURE() << c.name;
        } catch (const CatalogError& error) {
            EXPECT_EQ(error, CatalogError::hashMismatch("packages.json")) << c.name;
        }
        EXPECT_EQ(snapshot(folder()), before) << c.name;
    }
}

TEST_F(Store, ThreeInstallsKeepTwoVersions) {
    install(versionNamed("v1"));
    // Clearing old versions must spare what is not a version: a hidden folder and a plain file.
    // With v3 installed, v2 stays as the version that was current before it, and v1 goes.
    quarntest::writeFile(folder() / ".keep" / "x", "hidden");
    quarntest::writeFile(folder() / "notes.txt", "plain");
    install(versionNamed("v2", "2"), "\"t\"");
    install(versionNamed("v3", "3"), "\"t3\"");
    EXPECT_EQ(current(), "v3");
    EXPECT_TRUE(fs::exists(folder() / "v2"));
    EXPECT_FALSE(fs::exists(folder() / "v1"));
    EXPECT_TRUE(fs::exists(folder() / ".keep" / "x"));
    EXPECT_TRUE(fs::exists(folder() / "notes.txt"));
    EXPECT_EQ(quarntest::readFile(folder() / "etag"), "v3\n\"t3\"");
    EXPECT_TRUE(store().openVersion("v2"));
}

TEST_F(Store, ReinstallingTheCurrentVersionReplacesIt) {
    install(versionNamed("v1"));
    install(versionNamed("v2", "2"));
    // Damaged in place: the reinstall repairs it and keeps only this version.
    quarntest::writeFile(folder() / "v2" / "root" / "packages.json", "broken");
    EXPECT_FALSE(store().open());
    fetches = 0;
    install(versionNamed("v2", "2"));
    // One file is damaged, yet all three are fetched: a current version that does not open lends
    // none of its content.
    EXPECT_EQ(fetches, 3);
    EXPECT_TRUE(store().open());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
        names.insert(entry.path().filename().string());
    // The version that was current is the one being replaced, so no earlier one is kept and v1
    // goes as well. There is no "etag" entry because no tag was passed.
    EXPECT_EQ(names, (std::set<std::string>{".lock", "current", "v2"}));
}

TEST_F(Store, InstallingWithoutATagRemovesTheStoredOne) {
    install(versionNamed("v1"), "\"t\"");
    ASSERT_TRUE(fs::exists(folder() / "etag"));
    // The old tag describes v1, so leaving it in place would tie it to content that is no longer
    // current.
    install(versionNamed("v2", "2"));
    EXPECT_FALSE(fs::exists(folder() / "etag"));
}

TEST_F(Store, StagingLeftByAnInterruptedInstallIsRemoved) {
    install(versionNamed("v1"));
    // The ".tmp-" prefix marks staging. Other hidden folders, such as ".keep" in the test above,
    // stay.
    quarntest::writeFile(folder() / ".tmp-0000" / "root" / "packages.json", "half");
    install(versionNamed("v2", "2"));
    EXPECT_FALSE(fs::exists(folder() / ".tmp-0000"));
}

// The switch is what counts: a tag that cannot be written afterwards is reported, not made a failure.
TEST_F(Store, ATagThatCannotBeStoredAfterTheSwitchIsLogged) {
    install(versionNamed("v1"));
    // Makes "etag" a folder with something in it, so no file can be written or moved to that name.
    // The first install passes no tag, which leaves the name free for this.
    quarntest::writeFile(folder() / "etag" / "blocker", "x");
    std::vector<std::string> lines;
    auto value = store();
    value.log = [&lines](const std::string& line) { lines.push_back(line); };
    auto next = versionNamed("v2", "2");
    auto contents = next.byDigest();
    auto manifest = value.install(signer.sign(next.manifest()), "\"t\"",
                                  [&](const std::string& digest) { return contents.at(digest); });
    EXPECT_EQ(manifest.version, "v2");
    EXPECT_EQ(current(), "v2");
    ASSERT_EQ(lines.size(), 1u);
    // Just the version name is looked for, so the wording of the line may change.
    EXPECT_NE(lines[0].find("v2"), std::string::npos);
    EXPECT_TRUE(store().open());
}

TEST_F(Store, TwoInstallersTakeTurns) {
    std::vector<std::thread> installers;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 4; ++i) {
        // The number is captured by value because the loop changes it while the threads run. Each
        // install builds its own store, so taking turns cannot depend on a member of one shared
        // store object.
        installers.emplace_back([&, i] {
            try {
                install(versionNamed("v" + std::to_string(i), std::to_string(i)));
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& installer : installers)
        installer.join();
    EXPECT_EQ(failures, 0);
    auto opened = store().open();
    ASSERT_TRUE(opened);
    size_t versions = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        auto name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".tmp-")) << name;
        if (name.starts_with("v")) {
            ++versions;
            EXPECT_TRUE(store().openVersion(name)) << name;
        }
    }
    // The order of the four installs is open, so no names are expected, just the last version and
    // the one before it. Both must open, which shows that no install mixed its files with those of
    // another.
    EXPECT_EQ(versions, 2u);
}

TEST_F(Store, AnEnvelopeThatDoesNotVerifyInstallsNothing) {
    quarntest::CatalogSigner stranger;
    auto version = versionNamed("v1");
    // The fetch throws a logic_error, which is not the expected type, so this passes only if the
    // signature is refused before any content is asked for.
    EXPECT_THROW(
        store().install(stranger.sign(version.manifest()), std::nullopt,
                        [](const std::string&) -> std::string { throw std::logic_error("fetched"); }),
        CatalogError);
    EXPECT_FALSE(fs::exists(folder() / "current"));
}

} // namespace
