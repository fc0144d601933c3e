#pragma once
// A headless application for tests: temporary folders, stand-in dialogs and opener, a transport
// that records every answer, channel message and event.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"

namespace hvn::test {

// Something other than a regular file, made at the path `make` is given: where a program expects
// its own temporary file, each must be refused.
struct PlantedThing {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
};
// A link to a file beside it, a link that leads nowhere, a FIFO and a folder.
const std::vector<PlantedThing>& things_planted_for_a_file();

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Outcome {
    bool ok = false;
    json value;                 // the answer or the error value
    std::vector<json> messages; // channel messages in arrival order
    std::vector<std::string> channel_args;
};

class RecordingTransport : public Transport {
public:
    void resolve(std::uint64_t id, json value) override;
    void reject(std::uint64_t id, json error) override;
    void channel_message(std::uint64_t id, std::uint64_t channel, const std::string& arg,
                         json message) override;
    // Waits for the answer of call `id`.
    std::optional<Outcome> wait(std::uint64_t id, std::chrono::milliseconds timeout);
    bool answered(std::uint64_t id);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Outcome> outcomes_;
    std::map<std::uint64_t, bool> done_;
};

class StubDialogs : public Dialogs {
public:
    // What the next save dialogs answer; default: closed without a choice.
    std::function<Result<std::optional<std::string>>(const SaveDialogRequest&)> on_save;
    std::vector<SaveDialogRequest> save_requests;
    std::vector<std::string> messages;
    Result<std::optional<std::string>> save(const SaveDialogRequest& request) override;
    void message(const std::string& title, const std::string& text,
                 const std::string& kind) override;

private:
    std::mutex mutex_;
};

class RecordingOpener : public Opener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> fail_with;
    Status open_path(const std::filesystem::path& path) override;
    Status open_url(const std::string& url) override;

private:
    std::mutex mutex_;
};

class RecordingEvents : public EventSink {
public:
    void emit(const std::string& event, json payload) override;
    std::vector<std::pair<std::string, json>> events();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

// Captures log records while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<log::Record> records();
    // Records whose target is `target` (all when empty), as "LEVEL message".
    std::vector<std::string> lines(const std::string& target = "");

private:
    log::SinkId id_;
    std::mutex mutex_;
    std::vector<log::Record> records_;
};

struct TestAppOptions {
    AppConfig config;
    bool run_setup = true;
    std::function<WindowOps*(const std::string&)> window;
    Runtime::Options runtime = {};
};

class TestApp {
public:
    explicit TestApp(TestAppOptions options = {});
    ~TestApp();
    App& app() { return *app_; }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::shared_ptr<StubDialogs> dialogs;
    std::shared_ptr<RecordingOpener> opener;
    std::shared_ptr<RecordingEvents> events;
    std::shared_ptr<RecordingTransport> transport;

    // Dispatches a call and waits for its answer. `args` may hold "$channel" strings, replaced by
    // a fresh channel reference. A name without a command answers the not-found text as an error.
    Outcome invoke(const std::string& cmd, json args = json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Dispatches without waiting; returns the call id for transport->wait.
    std::uint64_t start(const std::string& cmd, json args = json::object());
    // Parses the arguments from text, noting keys given twice.
    Outcome invoke_text(const std::string& cmd, const std::string& args_text);

private:
    TempDir dir_;
    std::unique_ptr<App> app_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_channel_ = 1;
    std::mutex mutex_;
};

// Asks, one after the other, the page's short work: a save (the stand-in dialog answers at once),
// the USB access probe and the notices; answers each command with its outcome, or with a failure
// when none came within 20 s.
std::vector<std::pair<std::string, Outcome>> ask_short_work(TestApp& t);

} // namespace hvn::test
