#include "blocking.hpp"

#include <fmt/format.h>

#include <memory>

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

} // namespace hvn
