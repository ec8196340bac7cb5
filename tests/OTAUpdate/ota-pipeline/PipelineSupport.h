/*
 * Builds what the updater's tests feed to it: a configuration pinned to test keys, copies of an
 * unsigned fixture bundle, signatures over them, and archives. The usual order is copyFixture,
 * signForRelease, zipFolder, because the signature covers contents and modes and so has to follow
 * the last change. zipFolder turns a folder into a list of entries and hands it to writeZip, which
 * also takes entries made up by hand. Signing and configuration draw on the same key pairs, so a
 * bundle signed with the defaults matches the pinned public keys.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OTAUpdate/UpdateConfiguration.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/CodeSignature.h"

// Keys, bundles and archives for the updater's pipeline tests.
namespace pipelinetest {

namespace fs = std::filesystem;

inline constexpr const char* kTeam = "QUARN0TEAM";
inline constexpr const char* kOtherTeam = "OTHER0TEAM";
inline constexpr const char* kBundleID = "com.quarn.dravik";

// Made once per test program: the maker's, another team's, the notary's and a foreign notary's keys.
inline const quarn::CodeSignature::KeyPair& makerKeys() {
    // An inline function's static is one object across all the test sources, so the private key
    // used to sign and the public key pinned in testConfiguration belong together.
    static const auto keys = quarn::CodeSignature::generateKeyPair();
    return keys;
}
inline const quarn::CodeSignature::KeyPair& otherTeamKeys() {
    static const auto keys = quarn::CodeSignature::generateKeyPair();
    return keys;
}
inline const quarn::CodeSignature::KeyPair& notaryKeys() {
    static const auto keys = quarn::CodeSignature::generateKeyPair();
    return keys;
}
inline const quarn::CodeSignature::KeyPair& foreignNotaryKeys() {
    static const auto keys = quarn::CodeSignature::generateKeyPair();
    return keys;
}

// Dravik's row with the test team, identifier and keys pinned.
inline ota::UpdateConfiguration testConfiguration() {
    // Fields not overwritten below keep the values of dravik(), among them the texts that the
    // tests compare with.
    auto configuration = ota::UpdateConfiguration::dravik();
    configuration.teamID = kTeam;
    configuration.bundleID = kBundleID;
    configuration.makerPublicKey = makerKeys().publicKey;
    configuration.notaryPublicKey = notaryKeys().publicKey;
    return configuration;
}

inline fs::path fixtureBundle() {
    // QUARN_SOURCE_DIR has to be defined by the build as a string. The fixture lies in the source
    // tree, so tests change copies and not the folder itself.
    return fs::path(QUARN_SOURCE_DIR) / "tests" / "fixtures" / "update" / "Dravik.app";
}

// A copy of the unsigned fixture at `destination` (a ".app" folder), modes set as a release has them.
inline fs::path copyFixture(const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    // Without copy_symlinks the links would be followed and arrive as plain files, and the bundle
    // would lose the links its signature should list.
    fs::copy(fixtureBundle(), destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The modes of a source tree depend on the checkout and the umask, while the signed list
    // records them, so they are set to fixed values here. The iterator does not yield
    // `destination` itself, whose mode stays as copied.
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        // chmod follows links and would change the target's mode instead.
        if (entry.is_symlink()) continue;
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod((destination / "Contents/Linux/Dravik").c_str(), 0755);
    return destination;
}

// A notaryKey of nullopt signs without a notary ticket. Team comes before identifier here but
// after it in signBundle; both are strings, so a mix-up would still compile.
inline void signForRelease(const fs::path& bundle, const std::string& makerKey = makerKeys().privateKey,
                           const std::string& team = kTeam, const std::string& identifier = kBundleID,
                           const std::optional<std::string>& notaryKey = notaryKeys().privateKey) {
    quarn::CodeSignature::signBundle(bundle, identifier, team, makerKey, notaryKey);
}

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text can be read back right
    // after.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// One entry of a crafted archive.
struct ZipEntry {
    // The last three have no direct form in the zip writer: writeZip stores them as empty files
    // and then patches their mode.
    enum Type { file, folder, link, device, fifo, blockDevice };
    std::string name;
    Type type = file;
    std::string data{};
    std::string target{};
    // Permission bits only; the kind of entry comes from `type`. The three special types ignore
    // this value and get 0644.
    unsigned mode = 0644;
    // Written as that many zero bytes in place of `data`.
    int64_t zeros = 0;
};

// Works in two passes: libarchive writes the whole archive, then the bytes are read back and the
// central directory is edited for special files. That second pass knows zip headers only, so
// special types belong in a zip and not in a tar.
inline void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries, bool asTar = false) {
    archive* writer = archive_write_new();
    if (asTar) {
        archive_write_set_format_pax_restricted(writer);
    } else {
        archive_write_set_format_zip(writer);
    }
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.type) {
        case ZipEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size goes into the entry before its header is written, and a nonzero `zeros`
            // takes precedence over `data`.
            archive_entry_set_size(entry, item.zeros ? item.zeros : static_cast<int64_t>(item.data.size()));
            break;
        case ZipEntry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.target.c_str());
            break;
        case ZipEntry::device:
        case ZipEntry::fifo:
        case ZipEntry::blockDevice:
            // Zip writers make no special files; the entry's mode is rewritten below, as a hostile tool
            // would.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, 0);
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer));
        if (item.type == ZipEntry::file) {
            if (item.zeros) {
                // One 1 MiB block is written again and again, so a huge entry needs little memory.
                // For 1,572,864 zeros the loop writes 1,048,576 and then 524,288 bytes, after
                // which `left` is negative and ends it.
                std::string block(1 << 20, '\0');
                for (int64_t left = item.zeros; left > 0; left -= static_cast<int64_t>(block.size()))
                    archive_write_data(writer, block.data(),
                                       static_cast<size_t>(std::min<int64_t>(left, block.size())));
            } else {
                archive_write_data(writer, item.data.data(), item.data.size());
            }
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, which the pass below searches, so it must come
    // before the file is read back.
    archive_write_close(writer);
    archive_write_free(writer);

    std::string bytes;
    {
        // The inner block closes the input before the same file is written again below.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool patched = false;
    for (const auto& item : entries) {
        if (item.type != ZipEntry::device && item.type != ZipEntry::fifo &&
            item.type != ZipEntry::blockDevice)
            continue;
        // Central directory headers: name length at 28, external attributes at 38 (mode in the high half).
        for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
             at = bytes.find("PK\x01\x02", at + 4)) {
            // The length is stored low byte first: 2c 01 gives 0x2c + 0x100 = 300. The casts keep
            // a byte of 0x80 or more from turning negative.
            size_t nameLength =
                static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
            // The name follows the 46 fixed bytes of the header. Comparing nameLength bytes with
            // the whole name also refuses a name that merely starts alike.
            if (bytes.compare(at + 46, nameLength, item.name) != 0) continue;
            // The file type and the permissions share one 16-bit value. A FIFO gives 0x1000 |
            // 0x1a4 = 0x11a4, stored below as a4 at 40 and 11 at 41.
            unsigned mode = (item.type == ZipEntry::fifo          ? S_IFIFO
                             : item.type == ZipEntry::blockDevice ? S_IFBLK
                                                                  : S_IFCHR) |
                            0644;
            bytes[at + 38] = 0;
            bytes[at + 39] = 0;
            bytes[at + 40] = static_cast<char>(mode & 0xff);
            bytes[at + 41] = static_cast<char>(mode >> 8);
            patched = true;
        }
    }
    if (patched) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry below `folder`, named from the folder's own name down ("Dravik.app/Contents/...").
inline void zipFolder(const fs::path& folder, const fs::path& archivePath) {
    // The recursive iterator leaves out the folder itself, so its entry is added by hand.
    std::vector<ZipEntry> entries{{folder.filename().string(), ZipEntry::folder, {}, {}, 0755}};
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(entry.path());
    // Directory order is unspecified. Sorting makes the archive's order stable and puts each
    // folder ahead of its contents.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        // For the folder /t/Dravik.app, the path /t/Dravik.app/Contents/Info.json becomes
        // "Dravik.app/Contents/Info.json".
        std::string name = (folder.filename() / path.lexically_relative(folder)).generic_string();
        // lstat describes a link itself, where stat would report its target and the link would be
        // packed as a file. The mask 07777 keeps setuid, setgid and sticky bits along with the
        // permissions.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        unsigned mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            entries.push_back({name, ZipEntry::link, {}, fs::read_symlink(path).string(), 0777});
        } else if (S_ISDIR(info.st_mode)) {
            entries.push_back({name, ZipEntry::folder, {}, {}, mode});
        } else {
            std::ifstream in(path, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            entries.push_back({name, ZipEntry::file, data, {}, mode});
        }
    }
    writeZip(archivePath, entries);
}

} // namespace pipelinetest
