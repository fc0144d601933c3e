/*
 * Settles a page call at most once: ok, fail and the destructor compete for one atomic flag, and
 * only the one that flips it reaches the transport.
 */
#include "call.hpp"

namespace hvn {

Reply::Reply(std::shared_ptr<Transport> transport, std::uint64_t call_id)
    : transport_(std::move(transport)), call_id_(call_id),
      done_(std::make_shared<std::atomic<bool>>(false)) {}

// Moving takes the flag too, so the emptied Reply's destructor does not reject a call that now
// belongs to the new one.
Reply::Reply(Reply&& other) noexcept
    : transport_(std::move(other.transport_)), call_id_(other.call_id_),
      done_(std::move(other.done_)) {}

Reply::~Reply() {
    if (done_ && transport_ && !done_->exchange(true))
        transport_->reject(call_id_, json("The command ended without an answer"));
}

void Reply::ok(json value) {
    if (done_ && transport_ && !done_->exchange(true))
        transport_->resolve(call_id_, std::move(value));
}

void Reply::fail(json error) {
    if (done_ && transport_ && !done_->exchange(true))
        transport_->reject(call_id_, std::move(error));
}

bool Reply::answered() const {
    return !done_ || done_->load();
}

void Reply::disarm() {
    if (done_)
        done_->store(true);
}

} // namespace hvn
