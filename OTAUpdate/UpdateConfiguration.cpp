/*
 * Keeps one row of updater settings and texts per known application, plus the row the process
 * currently uses. Each row is a function-local static, started by makerRow and completed on the
 * first call, so later calls share one constant object. The current value begins as a copy of the
 * unconfigured row and sits behind a mutex: readers receive copies and writers replace it whole.
 * An application therefore has to call setCurrent before code that depends on current runs.
 */
#include "OTAUpdate/UpdateConfiguration.h"

#include <mutex>
#include <utility>

#include "OTAUpdate/BuildSettings.h"

namespace ota {

namespace {

// Dravik asks its busy probe every second while a ready update waits for idle; its siblings every five.
constexpr std::chrono::milliseconds kDravikIdlePoll{1000};
constexpr std::chrono::milliseconds kSiblingIdlePoll{5000};
constexpr std::chrono::milliseconds kSiblingIdleLimit{600'000};

// Wraps bare base64 in PEM armour, cut into lines of 64 characters: 100 characters give a line of
// 64 and one of 36, as substr stops at the end of the text. An empty key stays an empty string
// instead of becoming armour around nothing.
std::string publicKeyPEM(std::string_view base64) {
    if (base64.empty()) return {};
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    for (size_t start = 0; start < base64.size(); start += 64) {
        pem += base64.substr(start, 64);
        pem += "\n";
    }
    return pem + "-----END PUBLIC KEY-----\n";
}

// Joined as plain text, so updateBase has to end with "/"; without a path the result is the base
// itself.
std::string updateServer(std::string_view path = {}) {
    return std::string(BuildSettings::updateBase) + std::string(path);
}

std::string downloadServer(std::string_view path) {
    return std::string(BuildSettings::downloadBase) + std::string(path);
}

// Fields common to all rows. Whatever a row doesn't set afterwards keeps the struct's default,
// such as the automatic publicPolicy or an absent idleLimit.
UpdateConfiguration makerRow() {
    UpdateConfiguration row;
    row.teamID = BuildSettings::teamID;
    row.makerPublicKey = publicKeyPEM(BuildSettings::makerPublicKey);
    row.notaryPublicKey = publicKeyPEM(BuildSettings::notaryPublicKey);
    return row;
}

struct CurrentConfiguration {
    std::mutex mutex;
    UpdateConfiguration value = UpdateConfiguration::unconfigured();
};

// Built on first use, so a call made during another file's static initialisation still finds it
// constructed; the language runs that construction once even when threads race for it.
CurrentConfiguration& currentConfiguration() {
    static CurrentConfiguration shared;
    return shared;
}

} // namespace

// Designated initialisers must follow the member order of UpdateTexts, and a member left out
// becomes an empty message. Numbered places such as %1$@ let a translation reorder the words while
// the arguments keep their order.
const UpdateTexts& UpdateTexts::dravik() {
    static const UpdateTexts texts{
        .failedEarlier = "이 빌드는 앞서 설치에 실패했어요. 앱을 다시 시작하기 전에는 다시 시도하지 않아요",
        .blockerTranslocated = "격리된 임시 경로에서 실행 중이에요 — 먼저 홈 폴더로 옮겨 주세요",
        .blockerVolume = "마운트된 볼륨에서 실행 중이에요",
        .blockerNotBundle = "앱 번들이 아니에요",
        .blockerNotWritable = "%@ 폴더에 쓸 수 없어요",
        .noURL = "서버가 내려받을 주소를 주지 않았어요",
        .download = "내려받지 못했어요: %@",
        .notReplaceable =
            "이 Dravik은 스스로 업데이트할 수 없어요: %@. 새 빌드를 받아 홈 폴더에 풀어 주세요.",
        .noSpace = "업데이트할 디스크 공간이 모자라요",
        .sizeMismatch = "받은 크기 %1$@가 예상 %2$@와 달라요",
        .extractFailed = "받은 파일을 풀지 못했어요: %@",
        .noAppInArchive = "받은 파일에 Dravik.app이 없어요",
        .signature = "받은 앱의 서명 검증에 실패했어요: %@",
        .notNotarized = "받은 앱이 공증되지 않았어요: %@",
        .bundleMismatch = "받은 앱이 기대한 빌드가 아니에요: %@",
        .replaceFailed = "앱을 바꿔 끼우지 못했어요: %@",
        .moveAside = "옆으로 옮기기",
        .moveIn = "들여오기",
        .noInfoPlist = "Info.json 없음",
        .buildMismatch = "빌드 %1$@, 기대 %2$@",
        .bundleIDMismatch = "번들 ID %@",
        .channelMismatch = "배포 채널 %@이(가) developer-id가 아니에요",
        .needsNewerOS = "Debian %@ 이상이 필요해요",
    };
    return texts;
}

const UpdateTexts& UpdateTexts::english() {
    static const UpdateTexts texts{
        .failedEarlier = "this build failed to install earlier; not retried until the app restarts",
        .blockerTranslocated = "it runs from a temporary isolated path (move it to your home folder first)",
        .blockerVolume = "it runs from a mounted volume",
        .blockerNotBundle = "it isn't an app bundle",
        .blockerNotWritable = "its folder %@ isn't writable",
        .noURL = "the server gave no download URL",
        .download = "could not download: %@",
        .notReplaceable = "this copy of quarnOps can't update itself: %@. Download the new build and unpack "
                          "it in your home folder.",
        .noSpace = "not enough free disk space for the update",
        .sizeMismatch = "download size %1$@ differs from the expected %2$@",
        .extractFailed = "could not expand the download: %@",
        .noAppInArchive = "the download holds no quarnOps.app",
        .signature = "the downloaded app failed signature verification: %@",
        .notNotarized = "the downloaded app is not notarized: %@",
        .bundleMismatch = "the downloaded app is not the expected build: %@",
        .replaceFailed = "could not replace the app: %@",
        .moveAside = "move aside",
        .moveIn = "move in",
        .noInfoPlist = "no Info.json",
        .buildMismatch = "build %1$@, expected %2$@",
        .bundleIDMismatch = "bundle id %@",
        .channelMismatch = "channel %@ is not developer-id",
        .needsNewerOS = "it needs Debian %@ or later",
    };
    return texts;
}

const UpdateTexts& UpdateTexts::quarnAgent() {
    static const UpdateTexts texts{
        .failedEarlier = "이 빌드는 앞서 설치에 실패했어요. 앱을 다시 켤 때까지 다시 받지 않아요.",
        .blockerTranslocated = "it runs from a temporary isolated path (move it to your home folder first)",
        .blockerVolume = "it runs from a mounted volume",
        .blockerNotBundle = "it isn't an app bundle",
        .blockerNotWritable = "its folder %@ isn't writable",
        .noURL = "서버가 내려받을 주소를 주지 않았어요",
        .download = "내려받지 못했어요: %@",
        .notReplaceable = "이 quarnAgent는 스스로 바꿔 끼울 수 없어요(%@). 새 빌드를 받아 홈 폴더에 풀어 "
                          "주세요.",
        .noSpace = "업데이트할 디스크 여유가 부족해요",
        .sizeMismatch = "내려받은 크기 %1$@이(가) 예상 %2$@과 달라요",
        .extractFailed = "내려받은 파일을 풀지 못했어요: %@",
        .noAppInArchive = "내려받은 파일에 quarnAgent.app이 없어요",
        .signature = "내려받은 앱의 서명 검증에 실패했어요: %@",
        .notNotarized = "내려받은 앱이 공증되지 않았어요: %@",
        .bundleMismatch = "내려받은 앱이 예상한 빌드가 아니에요: %@",
        .replaceFailed = "앱을 바꿔 끼우지 못했어요: %@",
        .moveAside = "move aside",
        .moveIn = "move in",
        .noInfoPlist = "no Info.json",
        .buildMismatch = "build %1$@, expected %2$@",
        .bundleIDMismatch = "bundle id %@",
        .channelMismatch = "channel %@ is not developer-id",
        .needsNewerOS = "Debian %@ 이상이 필요해요",
    };
    return texts;
}

// Scans the template once and copies arguments straight into the result, so a percent sign inside
// an argument is never taken for a place. "build %1$@, expected %2$@" with {"41", "42"} becomes
// "build 41, expected 42".
std::string UpdateTexts::format(std::string_view text, const std::vector<std::string>& arguments) {
    std::string result;
    size_t next = 0;
    // An index past the end gives an empty string, so a short argument list leaves a gap and
    // doesn't read out of bounds.
    auto argument = [&](size_t index) { return index < arguments.size() ? arguments[index] : std::string(); };
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign at the very end is copied as it stands; this test also guarantees that
        // rest below is not empty.
        if (text[i] != '%' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        std::string_view rest = text.substr(i + 1);
        if (rest.front() == '%') {
            result += '%';
            i += 1;
        } else if (rest.front() == '@') {
            // Numbered places don't advance next, so in "%2$@ %@" the second place still takes the
            // first argument.
            result += argument(next++);
            i += 1;
        } else if (rest.size() >= 3 && rest[0] >= '1' && rest[0] <= '9' && rest[1] == '$' && rest[2] == '@') {
            // The digits 1 to 9 map to indexes 0 to 8. "%10$@" fails the test above and stays in
            // the text unchanged.
            result += argument(static_cast<size_t>(rest[0] - '1'));
            i += 3;
        } else {
            result += '%';
        }
    }
    return result;
}

// idleLimit stays unset, so a ready update waits for idle without end, and iosBase stays unset, so
// iosBaseURL falls back to macBase. This is the one row with a manual publicPolicy.
const UpdateConfiguration& UpdateConfiguration::dravik() {
    static const UpdateConfiguration row = [] {
        UpdateConfiguration value = makerRow();
        value.appName = "Dravik";
        value.bundleID = BuildSettings::bundleID;
        value.envPrefix = "DRAVIK";
        value.distributionKey = "DravikDistribution";
        value.branchSlugKey = "DravikBranchSlug";
        value.macBase = updateServer("dravik/");
        value.publicBase = downloadServer("dravik/");
        value.publicPolicy = UpdatePolicy::manual;
        value.asksBetaOrigin = false;
        value.idlePoll = kDravikIdlePoll;
        value.english = false;
        value.texts = UpdateTexts::dravik();
        return value;
    }();
    return row;
}

// iosBase is the root of the update server while macBase has its own folder, so the two addresses
// differ. No other row sets asksBetaOrigin to true.
const UpdateConfiguration& UpdateConfiguration::quarnOps() {
    static const UpdateConfiguration row = [] {
        UpdateConfiguration value = makerRow();
        value.appName = "quarnOps";
        value.bundleID = "com.quarn.quarnOps";
        value.envPrefix = "QUARNOPS";
        value.distributionKey = "QuarnOpsDistribution";
        value.branchSlugKey = "QuarnOpsBranchSlug";
        value.macBase = updateServer("quarnOps/");
        value.iosBase = updateServer();
        value.publicBase = downloadServer("quarnops/");
        value.asksBetaOrigin = true;
        value.idleLimit = kSiblingIdleLimit;
        value.idlePoll = kSiblingIdlePoll;
        value.english = true;
        value.texts = UpdateTexts::english();
        return value;
    }();
    return row;
}

const UpdateConfiguration& UpdateConfiguration::quarnAgent() {
    static const UpdateConfiguration row = [] {
        UpdateConfiguration value = makerRow();
        value.appName = "quarnAgent";
        value.bundleID = "com.quarn.quarnAgent";
        value.envPrefix = "QUARNAGENT";
        value.distributionKey = "QuarnAgentDistribution";
        value.branchSlugKey = "QuarnAgentBranchSlug";
        value.macBase = updateServer("quarnagent/");
        value.iosBase = updateServer("quarnagent/");
        value.publicBase = downloadServer("quarnagent/");
        value.idleLimit = kSiblingIdleLimit;
        value.idlePoll = kSiblingIdlePoll;
        value.english = false;
        value.texts = UpdateTexts::quarnAgent();
        return value;
    }();
    return row;
}

// In force until setCurrent runs. It has its own prefix and key names, distinct from those of the
// three applications, and leaves bundleID empty.
const UpdateConfiguration& UpdateConfiguration::unconfigured() {
    static const UpdateConfiguration row = [] {
        UpdateConfiguration value = makerRow();
        value.appName = "app";
        value.envPrefix = "QUARNCORE";
        value.distributionKey = "QuarnCoreUnconfiguredDistribution";
        value.branchSlugKey = "QuarnCoreUnconfiguredBranchSlug";
        value.macBase = updateServer();
        value.publicBase = updateServer();
        value.idleLimit = kSiblingIdleLimit;
        value.idlePoll = kSiblingIdlePoll;
        value.english = true;
        value.texts = UpdateTexts::english();
        return value;
    }();
    return row;
}

// Returns a copy, because another thread may replace shared.value as soon as the lock is released.
// Fields that must agree with each other should be read from one copy.
UpdateConfiguration UpdateConfiguration::current() {
    auto& shared = currentConfiguration();
    std::lock_guard lock(shared.mutex);
    return shared.value;
}

void UpdateConfiguration::setCurrent(UpdateConfiguration configuration) {
    auto& shared = currentConfiguration();
    std::lock_guard lock(shared.mutex);
    std::swap(shared.value, configuration);
    // The previous value is released here, after the lock, with `configuration`.
}

// Since change runs without the mutex held, it may call current without a deadlock. A setCurrent
// made inside it is overwritten by the write-back, because value was copied out before.
void UpdateConfiguration::changeCurrent(const std::function<void(UpdateConfiguration&)>& change) {
    UpdateConfiguration value = current();
    struct WriteBack {
        UpdateConfiguration& value;
        // The destructor runs on normal return and during unwinding alike, so whatever change had
        // altered before throwing is stored too.
        ~WriteBack() { setCurrent(std::move(value)); }
    } writeBack{value};
    change(value);
}

std::string UpdateConfiguration::environmentKey(std::string_view name) const {
    return envPrefix + "_" + std::string(name);
}

// quarnOps gets the server root here, while Dravik gets its "dravik/" folder.
std::string UpdateConfiguration::iosBaseURL() const {
    return iosBase.value_or(macBase);
}

} // namespace ota
