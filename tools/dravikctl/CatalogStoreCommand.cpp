/*
 * Creates signing keys, publishes a folder as a signed catalog version, and installs, opens,
 * serves or synchronises such versions. A distribution folder links the steps: publishing fills
 * files/, where each file is named by the digest of its content, and tracks/, where one envelope
 * per track holds the manifest and its signature; installing and serving read both. Track names
 * pass through one function that also yields the envelope's file name. The commands that use a
 * store first settle which public keys they accept. Usage errors are returned as codes, while many
 * other failures leave as exceptions.
 */
#include "CatalogStoreCommand.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "OTAUpdate/ReleaseTrack.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CodeSignature.h"
#include "QuarnSupport/Ed25519.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Store/Base64URL.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Catalog/Store/CatalogSync.h"
#include "VelCore/Catalog/Store/CatalogVersion.h"
#include "VelCore/Run/AppPaths.h"

namespace dravikctl {

const char* const signedCatalogUsage =
    "catalog keygen --key K | publish --src DIR --version V --min-app N --track T --key K --out DIST | "
    "install --dist DIST [--track T] [--data DIR] [--trust PUB] | open [--data DIR] [--trust PUB] | "
    "serve --dist DIST --port P | sync --server URL --track T [--data DIR] [--trust PUB]";

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPrivateKeyBytes = 16 * 1024;

// The public key as the build setting takes it: standard base64 with padding.
std::string standardBase64(std::string_view bytes) {
    // The URL form differs in two characters and leaves the padding out. The 32 bytes of a key
    // give 43 characters here, and one "=" brings them to 44, a multiple of four.
    std::string text = vel::Base64URL::encode(bytes);
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0)
        text.push_back('=');
    return text;
}

// "public", "beta" or "branch:" and a valid slug; the name of its envelope file in a distribution folder.
std::optional<std::string> trackFileName(const std::string& track) {
    // "beta" gives "beta.json". Callers also use an empty result as their test for a malformed
    // track name.
    if (track == "public" || track == "beta") return track + ".json";
    if (!track.starts_with("branch:")) return std::nullopt;
    // 7 is the length of "branch:". The slug that validSlug returns goes into the file name, not
    // the raw text, so an unchecked name never becomes part of a path.
    auto slug = ota::ReleaseTrack::validSlug(track.substr(7));
    if (!slug) return std::nullopt;
    return "branch-" + *slug + ".json";
}

// The form of a SHA-256 digest in lowercase hex; uppercase digits are refused, as the names in
// files/ are compared as they stand.
bool isDigestText(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The whole text has to be the number: "12x" stops early, while empty or overflowing text sets the
// error. from_chars takes no leading space or plus sign. It does take a minus sign, so a caller
// with a range, such as the port, tests that itself.
std::optional<int64_t> optionNumber(const std::string& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The store folder: DIR/Catalog, or the data root's.
fs::path storeFolder(const std::optional<std::string>& data) {
    return data ? fs::path(*data) / "Catalog" : vel::CatalogSettings::storeFolder();
}

int keygenCatalog(Args args) {
    auto key = takeOption(args, "--key");
    if (!args.empty() || !key) return usageError("usage: dravikctl catalog keygen --key K");
    auto pair = quarn::CodeSignature::generateKeyPair();
    // A signing key is never replaced by accident, and only its owner reads it.
    quarn::writeNewFile(*key, pair.privateKey, 0600);
    // Printed after the key file has been written, and alone on standard output, so that a script
    // can capture it.
    std::cout << standardBase64(quarn::Ed25519::rawPublicKey(pair.privateKey)) << "\n";
    return 0;
}

// Every regular file below `source`, by relative path in byte order; links and special files are refused.
std::vector<std::pair<std::string, fs::path>> sourceFiles(const fs::path& source) {
    std::vector<std::pair<std::string, fs::path>> files;
    // symlink_status looks at the link itself, so a source that is a link to a folder is refused
    // too.
    if (!fs::is_directory(fs::symlink_status(source)))
        throw quarn::QuarnError(source.string() + ": 폴더가 아니다");
    for (auto entry = fs::recursive_directory_iterator(source); entry != fs::recursive_directory_iterator();
         ++entry) {
        auto status = entry->symlink_status();
        // Folders are not listed themselves, so an empty one leaves no trace in the manifest. A
        // link to a folder is not a directory by this status; it falls through to the refusal
        // below.
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status))
            throw quarn::QuarnError(entry->path().string() + ": 일반 파일이 아니다");
        files.emplace_back(entry->path().lexically_relative(source).generic_string(), entry->path());
    }
    // Directory iteration has no fixed order; sorting makes the manifest list the same tree in the
    // same order each time.
    std::sort(files.begin(), files.end());
    return files;
}

int publishCatalog(Args args) {
    auto source = takeOption(args, "--src");
    auto version = takeOption(args, "--version");
    auto minAppText = takeOption(args, "--min-app");
    auto track = takeOption(args, "--track");
    auto key = takeOption(args, "--key");
    auto out = takeOption(args, "--out");
    if (!args.empty() || !source || !version || !minAppText || !track || !key || !out)
        return usageError(
            "usage: dravikctl catalog publish --src DIR --version V --min-app N --track T --key K "
            "--out DIST");
    auto minApp = optionNumber(*minAppText);
    if (!minApp) return usageError("--min-app: not a whole number: " + *minAppText);
    auto trackFile = trackFileName(*track);
    if (!trackFile) return usageError("--track: not public, beta or branch:SLUG: " + *track);
    std::string privateKey = quarn::readRegularFile(*key, kMaxPrivateKeyBytes);
    std::string publicKey;
    // The public key is needed below to check the finished envelope. Deriving it here also turns a
    // wrong key file into a usage error before anything is created in the output folder.
    try {
        publicKey = quarn::Ed25519::rawPublicKey(privateKey);
    } catch (const std::invalid_argument&) {
        return usageError(*key + ": not an Ed25519 private key in PEM form");
    }

    // The file list starts empty and is filled by the loop below, while the bytes themselves are
    // written.
    vel::CatalogManifest manifest{vel::CatalogStore::supportedSchema, *minApp, *version, *track, {}};
    // A distribution folder is served to others: readable by all, writable by its owner only.
    fs::path files = fs::path(*out) / "files";
    quarn::createFolders(files, 0755);
    for (const auto& [path, file] : sourceFiles(*source)) {
        std::string bytes =
            quarn::readRegularFile(file, static_cast<size_t>(vel::CatalogStore::maxFileBytes));
        std::string digest = vel::CatalogStore::sha256(bytes);
        std::error_code error;
        // Files are named by their content: two source files with equal bytes share one stored
        // file, though the manifest lists both paths. A file kept from an earlier version is not
        // written again. If exists() fails it returns false, and the write is tried.
        if (!fs::exists(files / digest, error)) quarn::writeAtomically(files / digest, bytes);
        manifest.files.push_back({path, digest, static_cast<int64_t>(bytes.size())});
    }
    // Encoded once and kept, because the signature covers exactly these bytes and the envelope has
    // to carry the same ones; a second encoding would have to match byte for byte.
    std::string manifestBytes = manifest.encode();
    vel::ManifestEnvelope envelope{vel::Base64URL::encode(manifestBytes),
                                   vel::Base64URL::encode(quarn::Ed25519::sign(privateKey, manifestBytes))};
    // What the store would refuse (a bad version name, a path, the sizes) is refused here already.
    try {
        // This temporary store has no folder and trusts only the key just used. It is given the
        // manifest's own minimum as the application build, so a version meant for a newer
        // application than this tool can still be published.
        vel::CatalogStore({}, {publicKey}, *minApp).verify(envelope);
    } catch (const vel::CatalogError& error) {
        // Files already written to files/ stay there, but no track refers to them yet: the track's
        // envelope is untouched.
        std::cerr << "dravikctl: " << *source << ": " << error.errorDescription() << "\n";
        return 1;
    }
    quarn::createFolders(fs::path(*out) / "tracks", 0755);
    // Written last, so that whoever reads the new envelope finds the files it names already in
    // place.
    quarn::writeAtomically(fs::path(*out) / "tracks" / *trackFile, envelope.encode());
    std::cout << "published " << manifest.version << " (" << manifest.files.size() << " files) on " << *track
              << "\n";
    return 0;
}

// Only the outer form is checked here; the signature is left to the store's verify().
vel::ManifestEnvelope readEnvelope(const fs::path& file) {
    std::string text = quarn::readRegularFile(file, quarn::FileLimit::catalog);
    auto envelope = vel::ManifestEnvelope::decode(text);
    if (!envelope) throw vel::CatalogError::badManifest("봉투 형식 (" + file.string() + ")");
    return *envelope;
}

int installCatalog(Args args) {
    auto dist = takeOption(args, "--dist");
    auto track = takeOption(args, "--track");
    auto data = takeOption(args, "--data");
    auto trust = takeOption(args, "--trust");
    if (!args.empty() || !dist)
        return usageError(
            "usage: dravikctl catalog install --dist DIST [--track T] [--data DIR] [--trust PUB]");
    const std::string asked = track.value_or("public");
    auto trackFile = trackFileName(asked);
    if (!trackFile) return usageError("--track: not public, beta or branch:SLUG: " + asked);
    // An empty result has already been explained on standard error, so only the exit code is left
    // to give.
    auto keys = trustedCatalogKeys(trust);
    if (!keys) return 2;
    auto envelope = readEnvelope(fs::path(*dist) / "tracks" / *trackFile);
    vel::CatalogStore store(storeFolder(data), *keys, vel::CatalogSettings::appBuild());
    // The envelope in a track's file must be signed for that track; an older version than the current one
    // is installed all the same, as asked, and said to be a step back.
    const auto offered = store.verify(envelope, asked);
    // Read before install(), which changes the current version. An empty name means that nothing
    // is installed, so there is nothing to step back from; a negative comparison means that the
    // offered version is the older one.
    const std::string previous = store.currentName();
    const bool downgrade = !previous.empty() && vel::CatalogVersion::compare(offered.version, previous) < 0;
    fs::path files = fs::path(*dist) / "files";
    // Gives install() the bytes for a digest. The limit is one byte above the store's, so a file
    // just over the size is still handed on instead of being reported as missing.
    auto fetch = [&files](const std::string& digest) {
        auto bytes = quarn::readRegularFileIfPossible(
            files / digest, static_cast<size_t>(vel::CatalogStore::maxFileBytes) + 1);
        if (!bytes) throw vel::CatalogError::fetchFailed("파일 없음 (" + (files / digest).string() + ")");
        return std::move(*bytes);
    };
    auto manifest = store.install(envelope, std::nullopt, fetch);
    std::cout << "installed " << manifest.version << " in " << store.folder.string();
    if (downgrade) std::cout << " (downgraded from " << previous << ")";
    std::cout << "\n";
    return 0;
}

int openCatalog(Args args) {
    auto data = takeOption(args, "--data");
    auto trust = takeOption(args, "--trust");
    if (!args.empty()) return usageError("usage: dravikctl catalog open [--data DIR] [--trust PUB]");
    auto keys = trustedCatalogKeys(trust);
    if (!keys) return 2;
    vel::CatalogStore store(storeFolder(data), *keys, vel::CatalogSettings::appBuild());
    // Why a version was dropped (its signature, a changed file) is the one thing worth reading here.
    store.log = [&store](const std::string& line) {
        std::cerr << "dravikctl: " << store.folder.string() << ": " << line << "\n";
    };
    // The log is set by now, so reasons found while opening are printed before the general message
    // below.
    auto catalog = store.open();
    if (!catalog) {
        std::cerr << "dravikctl: " << store.folder.string() << ": 쓸 수 있는 카탈로그가 없다\n";
        return 1;
    }
    std::cout << "version\t" << catalog->manifest.version << "\n"
              << "track\t" << catalog->manifest.track << "\n"
              << "files\t" << catalog->manifest.files.size() << "\n"
              << "root\t" << catalog->root.string() << "\n";
    return 0;
}

void serveManifest(const fs::path& dist, const httplib::Request& request, httplib::Response& response) {
    auto refuse = [&response](int status, const std::string& message) {
        response.status = status;
        response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
    };
    // A request without the parameter yields empty text, which trackFileName refuses, so it is
    // answered with 400 like an unknown track.
    std::string track = request.get_param_value("track");
    auto trackFile = trackFileName(track);
    if (!trackFile) return refuse(400, "모르는 줄이다: " + track);
    auto envelope = quarn::readRegularFileIfPossible(dist / "tracks" / *trackFile, quarn::FileLimit::catalog);
    // A branch that published nothing is unknown here; the client then asks for its base track.
    if (!envelope)
        return refuse(track.starts_with("branch:") ? 400 : 404, "이 줄의 카탈로그가 없다: " + track);
    // Made from the envelope's bytes, the tag changes when a new version is published and stays
    // the same over a restart of the server. It is set before the comparison, so a 304 answer
    // carries it too.
    std::string tag = "\"" + vel::CatalogStore::sha256(*envelope) + "\"";
    response.set_header("ETag", tag);
    // Plain equality with the whole header: a list of tags doesn't match and gets the full
    // envelope, which is still a correct answer.
    if (request.get_header_value("If-None-Match") == tag) {
        response.status = 304;
        return;
    }
    response.set_content(*envelope, "application/json");
}

void serveFile(const fs::path& dist, const httplib::Request& request, httplib::Response& response) {
    // The route accepts any text without a slash, and that text becomes a file name below files/.
    // The digest test therefore has to come before the path is built.
    std::string digest = request.matches[1];
    if (!isDigestText(digest) || !trackFileName(request.get_param_value("track"))) {
        response.status = 400;
        response.set_content(nlohmann::json{{"error", "잘못된 요청이다"}}.dump(), "application/json");
        return;
    }
    auto bytes = quarn::readRegularFileIfPossible(dist / "files" / digest,
                                                  static_cast<size_t>(vel::CatalogStore::maxFileBytes));
    if (!bytes) {
        response.status = 404;
        return;
    }
    response.set_content(std::move(*bytes), "application/octet-stream");
}

int serveCatalog(Args args) {
    auto dist = takeOption(args, "--dist");
    auto portText = takeOption(args, "--port");
    if (!args.empty() || !dist || !portText)
        return usageError("usage: dravikctl catalog serve --dist DIST --port P");
    auto port = optionNumber(*portText);
    if (!port || *port < 0 || *port > 65535) return usageError("--port: not a port number: " + *portText);
    if (!fs::is_directory(fs::path(*dist) / "tracks"))
        return usageError(*dist + ": not a distribution folder (no tracks/ in it)");

    // Blocked before the listener starts, because it and the server's worker threads inherit this
    // mask; the signal then waits for the sigwait below instead of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    fs::path folder = *dist;
    httplib::Server server;
    server.Get("/catalog/manifest", [&folder](const httplib::Request& request, httplib::Response& response) {
        serveManifest(folder, request, response);
    });
    server.Get(R"(/catalog/file/([^/]*))",
               [&folder](const httplib::Request& request, httplib::Response& response) {
                   serveFile(folder, request, response);
               });
    int bound = static_cast<int>(*port);
    // Port 0 lets the system choose a free port, and the call returns the chosen number. A failure
    // of either way of binding ends up as a negative value, so one test below covers both.
    if (bound == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", bound)) {
        bound = -1;
    }
    if (bound < 0) {
        std::cerr << "dravikctl: 127.0.0.1:" << *port << ": 포트를 열 수 없다\n";
        return 1;
    }
    // The port is bound before this thread starts, so a busy port is reported as exit code 1 and
    // the printed address holds the real number, even for --port 0. endl flushes it for a script
    // that waits for the line.
    std::thread listener([&server] { server.listen_after_bind(); });
    std::cout << "http://127.0.0.1:" << bound << "/" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    // stop() makes listen_after_bind return, which lets the join finish. The join has to come
    // before the return: the thread uses the server and the folder of this frame, and destroying a
    // joinable std::thread ends the program.
    server.stop();
    listener.join();
    return 0;
}

int syncCatalog(Args args) {
    auto serverURL = takeOption(args, "--server");
    auto track = takeOption(args, "--track");
    auto data = takeOption(args, "--data");
    auto trust = takeOption(args, "--trust");
    if (!args.empty() || !serverURL || !track)
        return usageError("usage: dravikctl catalog sync --server URL --track T [--data DIR] [--trust PUB]");
    // Only the form of the name matters here; the file name is thrown away.
    if (!trackFileName(*track)) return usageError("--track: not public, beta or branch:SLUG: " + *track);
    auto keys = trustedCatalogKeys(trust);
    if (!keys) return 2;

    vel::CatalogSync::Settings settings;
    settings.catalogFolder = storeFolder(data);
    settings.catalogKeys = *keys;
    settings.build = vel::CatalogSettings::appBuild();
    settings.serverBase = *serverURL;
    // "branch:x" sets the slug to "x" and leaves the base track at its default; another track
    // replaces the base track and leaves the slug unset.
    if (track->starts_with("branch:")) {
        settings.branchSlug = track->substr(7);
    } else {
        settings.baseTrack = *track;
    }
    // The synchroniser's observables need a queue; nobody here watches them.
    quarn::ManualMainQueue queue;
    vel::CatalogSync synchroniser(settings, queue);
    auto result = synchroniser.run();
    std::cout << result.describe() << "\n";
    // Being up to date counts as success like a fresh installation; other outcomes have been
    // described on standard output and give 1.
    bool fine = result.kind == vel::CatalogSyncResult::Kind::installed ||
                result.kind == vel::CatalogSyncResult::Kind::upToDate;
    return fine ? 0 : 1;
}

} // namespace

// A given PUB replaces the build's keys, it does not add to them. usageError is called for its
// message only; callers turn the empty result into exit code 2.
std::optional<std::vector<std::string>> trustedCatalogKeys(const std::optional<std::string>& trust) {
    if (trust) {
        auto key = vel::CatalogSettings::decodePublicKey(*trust);
        if (!key) {
            usageError("--trust: not the base64 text of a 32-byte Ed25519 public key: " + *trust);
            return std::nullopt;
        }
        return std::vector<std::string>{*key};
    }
    auto keys = vel::CatalogSettings::trustedKeys();
    if (keys.empty()) {
        usageError("this build trusts no catalog key (DRAVIK_CATALOG_PUBLIC_KEY is empty); pass --trust PUB");
        return std::nullopt;
    }
    return keys;
}

// Keep these names in step with signedCatalog, whose last line takes whatever it has not matched
// as "sync": a name added only here would start a synchronisation.
bool isSignedCatalogCommand(const std::string& subcommand) {
    static const std::set<std::string> names{"keygen", "publish", "install", "open", "serve", "sync"};
    return names.contains(subcommand);
}

int signedCatalog(const std::string& subcommand, Args args) {
    if (subcommand == "keygen") return keygenCatalog(std::move(args));
    if (subcommand == "publish") return publishCatalog(std::move(args));
    if (subcommand == "install") return installCatalog(std::move(args));
    if (subcommand == "open") return openCatalog(std::move(args));
    if (subcommand == "serve") return serveCatalog(std::move(args));
    return syncCatalog(std::move(args));
}

} // namespace dravikctl
