/*
 * Builds the command table, passes calls to it, answers two small commands about the host and
 * brings a new App up. A call goes through command_dispatcher to the App's own table if it has
 * one, otherwise to the shared table. At start-up register_states runs before setup_app, which
 * then works on an App that already holds its states.
 */
#include "app/lib.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/window_size.hpp"
#include "firmware/firmware.hpp"
#include "pedal/device.hpp"
#include "releases/release_channels.hpp"
#include "services/stats.hpp"
#include "shell/blocking.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "update/app_update.hpp"

namespace hvn {

const CommandTable& command_table() {
    // A function-local static is initialised once even when threads race to it, and the reference
    // stays valid until the program ends.
    static const CommandTable table = [] {
        CommandTable t;
        register_all_commands(t);
        return t;
    }();
    return table;
}

bool command_dispatcher(App& app, Call call) {
    return dispatch_command(app, app.commands() ? *app.commands() : command_table(),
                            std::move(call));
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
    // Creates the folder first so there is something to open before any log was written; a folder
    // that already exists is no error.
    std::filesystem::create_directories(*dir, ec);
    if (ec)
        return err(json(
            fmt::format("Could not create the log folder {}: {}", dir->string(), ec.message())));
    const auto absolute = std::filesystem::absolute(*dir, ec);
    // If the path can't be made absolute, the path as it was found is opened instead of failing
    // the command.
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
    // Returns quietly when there is no window "main", so the headless driver can run the same
    // start-up.
    fit_window_to_screen(app);

    ServerInfo info = make_server_info(app.config().server_base);
    // Logged before the next line moves info away.
    HVN_LOG_INFO(server_log_target, "HVN server: {}", info.debug());
    store_server_info(app, std::move(info));

    setup_stats(app);

    setup_app_update(app);
}

} // namespace hvn
