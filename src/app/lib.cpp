#include "app/lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "app/server.hpp"
#include "app/window_size.hpp"
#include "firmware/firmware.hpp"
#include "pedal/device.hpp"
#include "services/stats.hpp"
#include "shell/blocking.hpp"
#include "shell/log.hpp"
#include "update/app_update.hpp"
#include "update/release_channels.hpp"

namespace hvn {

Handler answering(std::function<Answer(App&, const Call&)> body) {
    return [body = std::move(body)](App& app, Call& call) {
        Answer a = body(app, call);
        if (a)
            call.reply.ok(std::move(*a));
        else
            call.reply.fail(std::move(a).error());
    };
}

Handler answering_blocking(std::function<Answer(App&, const Call&)> body) {
    auto shared = std::make_shared<const std::function<Answer(App&, const Call&)>>(std::move(body));
    return [shared](App& app, Call& call) {
        auto moved = std::make_shared<Call>(std::move(call));
        answer_from_blocking_pool(app.runtime(), moved,
                                  [&app, shared, moved] { return (*shared)(app, *moved); });
    };
}

void CommandTable::add(CommandEntry entry) {
    const std::size_t n = entry.name.size();
    if (by_length_.size() <= n)
        by_length_.resize(n + 1);
    for (const auto& existing : by_length_[n])
        if (existing.name == entry.name)
            std::abort(); // a command registered twice is a programming error
    by_length_[n].push_back(std::move(entry));
    ++count_;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    if (name.size() >= by_length_.size())
        return nullptr;
    for (const auto& entry : by_length_[name.size()])
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& bucket : by_length_)
        for (const auto& entry : bucket)
            out.push_back(entry.name);
    std::sort(out.begin(), out.end());
    return out;
}

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_all_commands(t);
        return t;
    }();
    return table;
}

std::string not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool command_dispatcher(App& app, Call call) {
    const CommandTable& table = app.commands() ? *app.commands() : command_table();
    const CommandEntry* entry = table.find(call.cmd);
    if (!entry) {
        call.reply.disarm();
        return false;
    }
    if (entry->form == Form::main) {
        entry->handler(app, call);
        return true;
    }
    auto shared = std::make_shared<Call>(std::move(call));
    app.runtime().spawn([&app, entry, shared] { entry->handler(app, *shared); });
    return true;
}

namespace {

Answer platform_info(App& app, const Call&) {
    json j = json::object();
    j["os"] = app.config().os;
    j["steamos"] = false;
    return j;
}

Answer open_system_log_folder(App& app, const Call&) {
    constexpr const char* target = "hvn_configurator_lib::hid_service";
    auto dir = app.paths().app_log_dir();
    if (!dir)
        return err(json(fmt::format("Could not resolve log dir: {}", dir.error())));
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec)
        return err(json(
            fmt::format("Could not create the log folder {}: {}", dir->string(), ec.message())));
    const auto absolute = std::filesystem::absolute(*dir, ec);
    const auto shown = ec ? *dir : absolute;
    HVN_LOG_INFO(target, "Opening the log folder {}", shown.string());
    if (auto s = app.opener().open_path(shown); !s) {
        const std::string text =
            fmt::format("Could not open the log folder {}: {}", shown.string(), s.error());
        HVN_LOG_ERROR(target, "{}", text);
        return err(json(text));
    }
    return json(nullptr);
}

} // namespace

void register_lib_commands(CommandTable& table) {
    table.add({"platform_info", Form::main, answering(platform_info)});
    table.add({"open_system_log_folder", Form::main, answering(open_system_log_folder)});
}

} // namespace hvn

namespace hvn {

void register_states(App& app) {
    app.states().manage(std::make_shared<ConnectionState>());
    app.states().manage(std::make_shared<FirmwareState>());
    app.states().manage(std::make_shared<ServerState>());
    app.states().manage(std::make_shared<ChannelsState>());
    app.states().manage(std::make_shared<AppUpdateState>());
}

void setup_app(App& app) {
    fit_window_to_screen(app);

    ServerInfo info = make_server_info(app.config().server_base);
    HVN_LOG_INFO(server_log_target, "HVN server: {}", info.debug());
    store_server_info(app, std::move(info));

    setup_stats(app);

    setup_app_update(app);
}

} // namespace hvn
