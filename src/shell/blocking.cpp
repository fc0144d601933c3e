/*
 * Runs command work on the runtime's blocking pool and sends its outcome as the call's reply. The
 * task holds a shared BlockingAnswer, so a reply goes out whether the work returns, throws or is
 * dropped unrun. answer_in_turn adds a queue on top of the repeated looks: each call takes a
 * numbered place, and only the place at the front makes attempts, so changes sharing one Turns run
 * one after another.
 */
#include "blocking.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <set>

namespace hvn {
namespace {

// Answers the call once: with the work's outcome, or, when the work is dropped unrun (the runtime
// stopped), with the unfinished text.
class BlockingAnswer {
public:
    BlockingAnswer(std::shared_ptr<Call> call, UnfinishedText unfinished)
        : call_(std::move(call)), unfinished_(std::move(unfinished)) {}
    BlockingAnswer(const BlockingAnswer&) = delete;
    BlockingAnswer& operator=(const BlockingAnswer&) = delete;
    ~BlockingAnswer() {
        if (!call_->reply.answered())
            call_->reply.fail(unfinished_("the runtime stopped before it ran"));
    }
    void give(Result<json, json> outcome) {
        if (outcome)
            call_->reply.ok(std::move(*outcome));
        else
            call_->reply.fail(std::move(outcome).error());
    }
    void give_unfinished(std::string_view why) { call_->reply.fail(unfinished_(why)); }

private:
    std::shared_ptr<Call> call_;
    UnfinishedText unfinished_;
};

} // namespace

json did_not_finish_text(std::string_view why) {
    return json(fmt::format("The command did not finish: {}", why));
}

void answer_from_blocking_pool(Runtime& runtime, std::shared_ptr<Call> call, BlockingWork work,
                               UnfinishedText unfinished, BlockingKind kind) {
    auto answer = std::make_shared<BlockingAnswer>(std::move(call), std::move(unfinished));
    runtime.hand_on_blocking(kind, [answer, work = std::move(work)] {
        try {
            answer->give(work());
        } catch (const std::exception& e) {
            answer->give_unfinished(e.what());
        } catch (...) {
            answer->give_unfinished("unknown failure");
        }
    });
}

void answer_from_looks(Runtime& runtime, std::shared_ptr<Call> call,
                       std::chrono::milliseconds interval, Look look, UnfinishedText unfinished,
                       BlockingKind kind) {
    auto answer = std::make_shared<BlockingAnswer>(std::move(call), std::move(unfinished));
    runtime.repeat_blocking(kind, interval, [answer, look = std::move(look)] {
        try {
            auto outcome = look();
            // No outcome yet: the call stays open and true asks for another look after the
            // interval. An answer or an exception returns false below, which ends the looks.
            if (!outcome)
                return true;
            answer->give(std::move(*outcome));
        } catch (const std::exception& e) {
            answer->give_unfinished(e.what());
        } catch (...) {
            answer->give_unfinished("unknown failure");
        }
        return false;
    });
}

// Held by shared_ptr from Turns and from each place, so a place can still leave after its Turns is
// gone.
struct Turns::Place::Line {
    std::mutex mutex;
    std::uint64_t next = 0;             // the number the next place gets
    std::uint64_t serving = 0;          // the first place not left
    std::set<std::uint64_t> left_early; // places left while one before them was not
};

Turns::Turns() : line_(std::make_shared<Place::Line>()) {}

std::shared_ptr<Turns::Place> Turns::join() {
    std::lock_guard lock(line_->mutex);
    return std::shared_ptr<Place>(new Place(line_, line_->next++));
}

Turns::Place::Place(std::shared_ptr<Line> line, std::uint64_t number)
    : line_(std::move(line)), number_(number) {}

Turns::Place::~Place() {
    leave();
}

bool Turns::Place::current() const {
    std::lock_guard lock(line_->mutex);
    return line_->serving == number_;
}

void Turns::Place::leave() {
    std::lock_guard lock(line_->mutex);
    // The destructor calls this again after an explicit leave; a number inserted once serving has
    // passed it would stay in the set for good.
    if (left_)
        return;
    left_ = true;
    // A place whose call went unanswered (the runtime stopped) may go before its turn.
    line_->left_early.insert(number_);
    // With places 0, 1 and 2 and serving 0, place 1 leaving changes nothing yet; when place 0
    // leaves, serving runs on past 1 to 2.
    while (line_->left_early.erase(line_->serving) == 1)
        ++line_->serving;
}

namespace {

// Between two tries of a change that another writer holds up.
constexpr std::chrono::milliseconds between_tries{10};

} // namespace

void answer_in_turn(Runtime& runtime, std::shared_ptr<Call> call, Turns& turns,
                    std::chrono::milliseconds limit, ChangeTry attempt) {
    // Joined here and not in the task, so turns follow the order of the calls, whichever task runs
    // first.
    auto place = turns.join();
    // The wait in line counts against the limit, so a place that comes up late may get true on its
    // first attempt.
    const auto until = std::chrono::steady_clock::now() + limit;
    answer_from_looks(
        runtime, std::move(call), between_tries,
        [place, until, attempt = std::move(attempt)]() -> std::optional<Result<json, json>> {
            if (!place->current())
                return std::nullopt;
            auto outcome = attempt(std::chrono::steady_clock::now() >= until);
            // Left before the reply is sent, so the next call may start meanwhile. If the attempt
            // throws, the place is left only when the task is released.
            if (outcome)
                place->leave();
            return outcome;
        });
}

} // namespace hvn
