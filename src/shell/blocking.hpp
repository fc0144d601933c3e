#pragma once
// Work that waits (a dialog, a child process, the network, a device) runs on the runtime's
// blocking pool and answers its call from there: the task that took the call never waits, so the
// runtime's few workers stay free for every other command.
#include <chrono>
#include <cstdint>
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

// Calls that must take effect in the order they came in, one at a time (the changes of one
// settings file): each takes its place in the line when it comes in, on the thread that takes
// it, and its work runs once the places before it were left.
class Turns {
public:
    Turns();
    class Place {
    public:
        ~Place(); // leaves the line, if it was not left
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        bool current() const; // every place before it was left
        void leave();

    private:
        friend class Turns;
        struct Line;
        Place(std::shared_ptr<Line> line, std::uint64_t number);
        std::shared_ptr<Line> line_;
        std::uint64_t number_;
        bool left_ = false;
    };
    // A place at the end of the line.
    std::shared_ptr<Place> join();

private:
    std::shared_ptr<Place::Line> line_;
};

// One try of a change that another process may hold up (a settings file that another instance
// of the application is writing): the outcome that answers the call, or none while the other
// still holds it. On the last try (`last`) it answers whatever it finds.
using ChangeTry = std::function<std::optional<Result<json, json>>(bool last)>;

// Answers the call from a series of tries on the blocking pool (answer_from_looks, no thread held
// between them) that begins once the call's turn in `turns` has come: the place is taken now, the
// tries are made, and the place is left when one of them answers. The try made once `limit` has
// passed since now is the last.
void answer_in_turn(Runtime& runtime, std::shared_ptr<Call> call, Turns& turns,
                    std::chrono::milliseconds limit, ChangeTry attempt);

} // namespace hvn
