#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakeollama {

// The version the stand-in reports, that of the pinned server release.
inline constexpr std::string_view pinnedVersion = "0.40.6";

// One request the server received.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON; null when it is not JSON.
    nlohmann::json json() const;
};

// A stand-in for the local model server speaking the subset of its HTTP API that this system uses, on
// 127.0.0.1 only. It follows a JSON script (see scriptHelp()) and records every request. Serves from
// construction until destruction; any thread may use it.
class FakeOllama {
  public:
    // Listens on 127.0.0.1:port (0: an ephemeral port). Throws std::runtime_error when it cannot bind.
    explicit FakeOllama(nlohmann::json script = nlohmann::json::object(), int port = 0);
    ~FakeOllama();
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string baseURL() const;

    std::vector<RecordedRequest> requests() const;
    // Only those for `path` ("/api/tags").
    std::vector<RecordedRequest> requests(std::string_view path) const;

    // Appends a scripted reply for `path`; scripted replies are used in turn before the built-in ones.
    void enqueue(const std::string& path, nlohmann::json reply);
    // Changes the script under the server's lock.
    void update(const std::function<void(nlohmann::json& script)>& change);
    nlohmann::json script() const;

    // Lets one reply held by "hold" go on with the rest of its lines; a release given before the reply
    // is held is kept for it.
    void release();
    // Held replies whose client went away (cancelled the transfer) while they were held.
    size_t abandonedHolds() const;
    // Waits until at least `count` held replies have been abandoned; false when `limit` passes first.
    bool waitForAbandonedHolds(size_t count,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Lines the server wrote to standard error about requests it answered with the generic answer.
    std::vector<std::string> notes() const;

    // The script format, for --help.
    static std::string scriptHelp();
    // Throws std::runtime_error naming the member and entry ("answers[2].when.fields: ...") when the
    // script's answers, stream settings or embedding settings are malformed.
    static void checkScript(const nlohmann::json& script);
    // `script` with the named models installed (added to its "models").
    static nlohmann::json withModels(const std::vector<std::string>& names,
                                     nlohmann::json script = nlohmann::json::object());

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace fakeollama
