/*
 * Checks how tar archives are judged before and after unpacking: reading lines of tar's listing,
 * finding a member that would reach outside the target folder, finding links that lead out of an
 * unpacked folder, and listing a real archive. The first two tests compare tables of literal cases
 * and touch no files. The other two build real files and links in a temporary folder.
 */
#include <gtest/gtest.h>

#include <set>

#include "QuarnSupport/TarArchive.h"
#include "RuntimeTestSupport.h"

using namespace quarn;
using TarArchive::Member;

namespace {

TEST(TarArchive, ReadsListingLines) {
    struct Case {
        std::string line;
        std::optional<Member> member;
    };
    // Names are quoted with C escapes, so an arrow inside the quotes belongs to the name and
    // \303\244 stands for the two bytes c3 a4. Only links carry a target, after "->" for a
    // symbolic link and "link to" for a hard one. A device shows a number pair such as 1,3 where
    // others show a size.
    std::vector<Case> cases{
        {R"(drwxr-xr-x 0/0               0 2024-01-01 00:00 "./bin/")", Member{'d', "./bin/", std::nullopt}},
        {R"(-rwxr-xr-x 0/0            1234 2024-01-01 00:00 "bin/ollama")",
         Member{'-', "bin/ollama", std::nullopt}},
        {R"(lrwxrwxrwx 0/0               0 2024-01-01 00:00 "lib/a" -> "../bin/ollama")",
         Member{'l', "lib/a", "../bin/ollama"}},
        {R"(hrwxr-xr-x 0/0               0 2024-01-01 00:00 "bin/b" link to "bin/ollama")",
         Member{'h', "bin/b", "bin/ollama"}},
        {R"(-rw-r--r-- 0/0               0 2024-01-01 00:00 "we ird -> \"x\"\nname\303\244")",
         Member{'-', "we ird -> \"x\"\nname\xc3\xa4", std::nullopt}},
        {R"(crw-r--r-- 0/0             1,3 2024-01-01 00:00 "dev/null")",
         Member{'c', "dev/null", std::nullopt}},
        // Not members: a link without its target, trailing words, an unterminated or badly escaped name.
        {R"(lrwxrwxrwx 0/0               0 2024-01-01 00:00 "lib/a")", std::nullopt},
        {R"(-rw-r--r-- 0/0               0 2024-01-01 00:00 "a" extra)", std::nullopt},
        {R"(-rw-r--r-- 0/0               0 2024-01-01 00:00 "a)", std::nullopt},
        {R"(-rw-r--r-- 0/0               0 2024-01-01 00:00 "a\q")", std::nullopt},
        {"tar: Removing leading `/' from member names", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        EXPECT_EQ(TarArchive::parseListingLine(test.line), test.member);
    }
}

TEST(TarArchive, FindsTheFirstUnsafeMember) {
    struct Case {
        std::vector<Member> members;
        std::optional<std::string> unsafe;
    };
    // A symbolic link counts from its own folder: from lib/ollama, "../../bin/ollama" climbs to
    // the top and stays inside, while from lib, "../../y" climbs one step too far. A hard link
    // counts from the top of the archive, so "../bin/ollama" already leaves it. A ".." in a
    // member's name is refused even where the path would end inside, as in a/../b. Devices and
    // pipes are refused for their type.
    std::vector<Case> cases{
        {{{'d', "./", {}}, {'-', "./bin/ollama", {}}, {'l', "lib/ollama/x", "../../bin/ollama"}},
         std::nullopt},
        {{{'-', "a/../../b", {}}}, "a/../../b"},
        {{{'-', "a/../b", {}}}, "a/../b"},
        {{{'-', "/etc/passwd", {}}}, "/etc/passwd"},
        {{{'l', "lib/x", "/etc"}}, "lib/x"},
        {{{'l', "lib/x", "../../y"}}, "lib/x"},
        {{{'l', "lib/x", "."}}, std::nullopt},
        {{{'l', "x", ".."}}, "x"},
        {{{'l', "lib/x", ""}}, "lib/x"},
        {{{'h', "bin/b", "../bin/ollama"}}, "bin/b"},
        {{{'h', "bin/b", "/bin/sh"}}, "bin/b"},
        {{{'h', "bin/b", "bin/ollama"}}, std::nullopt},
        {{{'c', "dev/null", {}}}, "dev/null"},
        {{{'p', "fifo", {}}}, "fifo"},
        {{{'-', "ok", {}}, {'-', "../first", {}}, {'-', "../second", {}}}, "../first"},
    };
    for (const auto& test : cases) {
        // The trace names a case by its first member, so no case may have an empty list.
        SCOPED_TRACE(test.members.front().name);
        EXPECT_EQ(TarArchive::firstUnsafe(test.members), test.unsafe);
    }
}

TEST(TarArchive, FindsLinksLeavingAnUnpackedFolder) {
    quarntest::TempDir dir;
    auto folder = dir / "staging";
    quarntest::writeFile(folder / "bin" / "ollama", "x");
    std::filesystem::create_symlink("../bin/ollama", folder / "bin" / "inside");
    EXPECT_EQ(TarArchive::linkLeaving(folder), std::nullopt);

    // Each link alone reads as inside; through the first, the second climbs out.
    std::filesystem::create_directories(folder / "a" / "b");
    // From a/b, two steps up is the staging folder itself, which is still inside.
    std::filesystem::create_symlink("../..", folder / "a" / "b" / "top");
    // Read as text this is a/b. On disk, top leads to the staging folder and the last ".." goes on
    // to its parent, so the check has to follow links and not just shorten the path.
    std::filesystem::create_symlink("a/b/top/..", folder / "escape");
    auto found = TarArchive::linkLeaving(folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "escape");
}

TEST(TarArchive, ListsARealArchive) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "src" / "bin" / "ollama", "x");
    std::filesystem::create_symlink("../bin/ollama", dir / "src" / "bin" / "link");
    ollamatest::runTar({"-czf", (dir / "a.tgz").string(), "-C", (dir / "src").string(), "bin"});
    auto listing = TarArchive::list(dir / "a.tgz");
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.unreadable.empty());
    std::set<std::string> names;
    for (const auto& member : listing.members)
        names.insert(member.name);
    // A folder is listed with a closing slash. A set is compared because tar stores the entries in
    // the order the file system gives them.
    EXPECT_EQ(names, (std::set<std::string>{"bin/", "bin/ollama", "bin/link"}));

    // A file that is no archive shows up as a non-zero status in the listing.
    quarntest::writeFile(dir / "broken.tgz", "not gzip at all");
    EXPECT_NE(TarArchive::list(dir / "broken.tgz").status, 0);
}

} // namespace
