#pragma once
// What the files of the application-update module share among themselves.
#include "shell/command.hpp"
#include "update/app_update.hpp"

namespace hvn {

// Builds the view and emits it; the caller holds the state's publish lock and has already
// changed the status.
void emit_update_view(App& app, AppUpdateState& state);

// Command bodies that live beside the routines they start.
Answer app_update_check_now(App& app);
Answer app_update_download(App& app, const Call& call);
Answer app_update_cancel(App& app, const Call& call);
void app_update_restart(App& app, Call& call); // answers from the blocking pool

} // namespace hvn
