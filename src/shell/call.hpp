#pragma once
// One page call as the back end sees it: the command name, the arguments and the answer path.
// The transport (the web view bridge, or the headless driver) supplies the answer path and the
// delivery of channel messages; both keep the order in which the back end sent them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json.hpp"
#include "json_reader.hpp"

namespace hvn {

class Transport {
public:
    virtual ~Transport() = default;
    virtual void resolve(std::uint64_t call_id, json value) = 0;
    virtual void reject(std::uint64_t call_id, json error) = 0;
    virtual void channel_message(std::uint64_t call_id, std::uint64_t channel_id,
                                 const std::string& arg_name, json message) = 0;
};

// Gives the call exactly one answer; later answers are ignored, and a call dropped without an
// answer is rejected so the page never waits forever.
class Reply {
public:
    Reply(std::shared_ptr<Transport> transport, std::uint64_t call_id);
    ~Reply();
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    void ok(json value);
    void fail(json error);
    bool answered() const;
    void disarm(); // the call was not taken: no answer from here
    const std::shared_ptr<Transport>& transport() const { return transport_; }
    std::uint64_t call_id() const { return call_id_; }

private:
    std::shared_ptr<Transport> transport_;
    std::uint64_t call_id_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// A channel the page created for this call.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<Transport> transport, std::uint64_t call_id, std::uint64_t id,
            std::string arg_name)
        : transport_(std::move(transport)), call_id_(call_id), id_(id),
          arg_name_(std::move(arg_name)) {}
    void send(json message) const {
        if (transport_)
            transport_->channel_message(call_id_, id_, arg_name_, std::move(message));
    }
    std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<Transport> transport_;
    std::uint64_t call_id_ = 0;
    std::uint64_t id_ = 0;
    std::string arg_name_;
};

inline constexpr const char* channel_prefix = "__HVN_CHANNEL__:";

struct Call {
    std::string cmd;
    std::optional<json> args; // none: the call carried raw bytes instead of a JSON object
    DuplicateKeys duplicates; // where the arguments' text repeated a key (json_reader.hpp)
    Reply reply;
};

} // namespace hvn
