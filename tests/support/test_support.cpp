#include "support/test_support.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "shell/paths.hpp"

namespace hvn::test {

// `make` expects nothing at the path yet: the links and the FIFO throw when something is there,
// while create_directory quietly accepts an existing folder.
const std::vector<PlantedThing>& things_planted_for_a_file() {
    static const std::vector<PlantedThing> things = {
        {"a link to a file",
         [](const std::filesystem::path& p) {
             // A relative link target is resolved from the link's own folder, so the file must be
             // written next to `p` for the link to lead to it.
             std::ofstream(p.parent_path() / "elsewhere") << "the user's own file";
             std::filesystem::create_symlink("elsewhere", p);
         }},
        {"a dangling link",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("nowhere", p); }},
        {"a FIFO",
         [](const std::filesystem::path& p) {
             if (::mkfifo(p.c_str(), 0600) != 0)
                 throw std::runtime_error("could not make a FIFO at " + p.string());
         }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    return things;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hvn-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `tmpl` holds
    // the real folder name afterwards.
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void RecordingTransport::resolve(std::uint64_t id, json value) {
    std::lock_guard lock(mutex_);
    // Reuses the entry that earlier channel messages may have created, so they stay part of the
    // outcome.
    auto& o = outcomes_[id];
    o.ok = true;
    o.value = std::move(value);
    done_[id] = true;
    // Threads waiting for different ids share one condition variable; waking a single one could
    // miss the thread this answer is for.
    cv_.notify_all();
}

void RecordingTransport::reject(std::uint64_t id, json error) {
    std::lock_guard lock(mutex_);
    auto& o = outcomes_[id];
    o.ok = false;
    o.value = std::move(error);
    done_[id] = true;
    cv_.notify_all();
}

// Leaves done_ alone, so a message does not end a wait(). The channel number is dropped: messages
// from several channels of one call share one list, and channel_args[i] belongs to messages[i].
void RecordingTransport::channel_message(std::uint64_t id, std::uint64_t, const std::string& arg,
                                         json message) {
    std::lock_guard lock(mutex_);
    auto& o = outcomes_[id];
    o.messages.push_back(std::move(message));
    o.channel_args.push_back(arg);
}

std::optional<Outcome> RecordingTransport::wait(std::uint64_t id,
                                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an answer that came before wait() is found at
    // once. An unknown id gets a false entry and runs into the timeout.
    if (!cv_.wait_for(lock, timeout, [&] { return done_[id]; }))
        return std::nullopt;
    // This is a copy; channel messages that arrive later show up only in a further wait() for the
    // same id.
    return outcomes_[id];
}

bool RecordingTransport::answered(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return done_[id];
}

Result<std::optional<std::string>> StubDialogs::save(const SaveDialogRequest& request) {
    std::function<Result<std::optional<std::string>>(const SaveDialogRequest&)> f;
    {
        std::lock_guard lock(mutex_);
        save_requests.push_back(request);
        // Copied so that the handler runs without the lock; a slow handler then does not hold up
        // other dialogs.
        f = on_save;
    }
    if (f)
        return f(request);
    return std::optional<std::string>{};
}

void StubDialogs::message(const std::string& title, const std::string& text, const std::string&) {
    std::lock_guard lock(mutex_);
    messages.push_back(title + ": " + text);
}

Status RecordingOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a refused attempt is listed too. Paths and URLs share
    // this one list.
    opened.push_back(path.string());
    if (fail_with)
        return err(*fail_with);
    return {};
}

Status RecordingOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
    if (fail_with)
        return err(*fail_with);
    return {};
}

void RecordingEvents::emit(const std::string& event, json payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
}

std::vector<std::pair<std::string, json>> RecordingEvents::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

LogCapture::LogCapture() {
    // The sink captures `this`, so the destructor must remove it before the members go away.
    id_ = log::add_sink([this](const log::Record& r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
}

LogCapture::~LogCapture() {
    log::remove_sink(id_);
}

std::vector<log::Record> LogCapture::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::lines(const std::string& target) {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (target.empty() || r.target == target)
            out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
}

TestApp::TestApp(TestAppOptions options)
    : dialogs(std::make_shared<StubDialogs>()), opener(std::make_shared<RecordingOpener>()),
      events(std::make_shared<RecordingEvents>()),
      transport(std::make_shared<RecordingTransport>()) {
    // A static initialiser runs once per process, so the first TestApp sets up logging and later
    // ones leave it alone.
    static bool quiet = [] {
        (void)log::configure({.to_stdout = false, .file = std::nullopt});
        return true;
    }();
    (void)quiet;
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir_.path());
    services.dialogs = dialogs;
    services.opener = opener;
    services.events = events;
    services.window = options.window;
    app_ = std::make_unique<App>(options.config, services, options.runtime);
    register_states(*app_);
    if (options.run_setup)
        setup_app(*app_);
}

TestApp::~TestApp() {
    // Runs before any member is destroyed, giving work in progress up to five seconds while the
    // transport and the folder still exist.
    app_->runtime().shutdown(std::chrono::seconds(5));
}

namespace {
// Walks nested values and replaces strings that equal "$channel" exactly. With `next` at 1,
// ["$channel", "x", "$channel"] gets references ending in 1 and 2, and `next` is left at 3.
void replace_channels(json& v, std::uint64_t& next) {
    if (v.is_string() && v.get<std::string>() == "$channel") {
        v = std::string(channel_prefix) + std::to_string(next++);
    } else if (v.is_object() || v.is_array()) {
        for (auto& item : v)
            replace_channels(item, next);
    }
}
} // namespace

std::uint64_t TestApp::start(const std::string& cmd, json args) {
    std::uint64_t id;
    {
        // Covers just the counters; dispatching happens outside the lock, so calls started from
        // several threads do not wait for each other's commands.
        std::lock_guard lock(mutex_);
        id = next_id_++;
        replace_channels(args, next_channel_);
    }
    Call call{cmd, std::move(args), {}, Reply(transport, id)};
    // No command took the call, so nothing else would answer it; rejecting here ends the wait at
    // once instead of at the timeout.
    if (!command_dispatcher(*app_, std::move(call)))
        transport->reject(id, json(not_found_text(cmd)));
    return id;
}

Outcome TestApp::invoke(const std::string& cmd, json args, std::chrono::milliseconds timeout) {
    const auto id = start(cmd, std::move(args));
    auto o = transport->wait(id, timeout);
    // A timeout looks like a failed call apart from its text. The command is not cancelled, and
    // its late answer still reaches the transport.
    if (!o)
        return Outcome{false, json("test: no answer in time"), {}, {}};
    return *o;
}

Outcome TestApp::invoke_text(const std::string& cmd, const std::string& args_text) {
    std::optional<json> args;
    DuplicateKeys dups;
    // Unreadable text leaves `args` empty and the call is dispatched all the same, so the test
    // sees how the application answers it. "$channel" strings are not replaced on this path.
    if (auto read = read_json_noting(args_text)) {
        args = std::move(read->value);
        dups = std::move(read->duplicates);
    }
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    Call call{cmd, std::move(args), std::move(dups), Reply(transport, id)};
    if (!command_dispatcher(*app_, std::move(call)))
        transport->reject(id, json(not_found_text(cmd)));
    auto o = transport->wait(id, std::chrono::seconds(30));
    return o ? *o : Outcome{false, json("test: no answer in time"), {}, {}};
}

std::vector<std::pair<std::string, Outcome>> ask_short_work(TestApp& t) {
    const std::pair<const char*, json> short_work[] = {
        {"save_file",
         {{"suggestedName", "a"},
          {"filterName", "Profile"},
          {"extensions", json::array()},
          {"contents", "x"}}},
        {"usb_access_status", json::object()},
        {"fetch_notices", json::object()},
    };
    std::vector<std::pair<std::string, Outcome>> out;
    for (const auto& [cmd, args] : short_work)
        out.emplace_back(cmd, t.invoke(cmd, args, std::chrono::seconds(20)));
    return out;
}

} // namespace hvn::test
