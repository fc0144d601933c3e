#pragma once
// Work that waits (a dialog, a child process, the network, a device) runs on the runtime's
// blocking pool and answers its call from there: the task that took the call never waits, so the
// runtime's few workers stay free for every other command.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "call.hpp"
#include "result.hpp"
#include "runtime.hpp"

namespace hvn {

using BlockingWork = std::function<Result<json, json>()>;
// The error value for work that threw (its message) or never ran (the runtime stopped).
using UnfinishedText = std::function<json(std::string_view why)>;

json did_not_finish_text(std::string_view why); // "The command did not finish: {}"

// Queues `work` on the blocking pool as work of `kind`; its outcome answers the call, from the
// pool's thread. The call (with its arguments and channels) lives as long as the work.
void answer_from_blocking_pool(Runtime& runtime, std::shared_ptr<Call> call, BlockingWork work,
                               UnfinishedText unfinished = did_not_finish_text,
                               BlockingKind kind = BlockingKind::other);

// One look of a wait: the outcome that answers the call, or none to look again.
using Look = std::function<std::optional<Result<json, json>>()>;

// A wait made of looks: each runs on the blocking pool as work of `kind`, and one that gives no
// outcome is taken again `interval` after it ended, from a timer, so between looks the call holds
// no thread, however many wait. The first outcome answers the call.
void answer_from_looks(Runtime& runtime, std::shared_ptr<Call> call,
                       std::chrono::milliseconds interval, Look look,
                       UnfinishedText unfinished = did_not_finish_text,
                       BlockingKind kind = BlockingKind::other);

} // namespace hvn
