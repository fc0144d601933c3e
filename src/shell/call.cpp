#include "call.hpp"

#include <vector>

namespace hvn {

Reply::Reply(std::shared_ptr<Transport> transport, std::uint64_t call_id)
    : transport_(std::move(transport)), call_id_(call_id),
      done_(std::make_shared<std::atomic<bool>>(false)) {}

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

namespace {

std::string escape_pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Builds an ordered_json tree like the ordinary parser, tracking the JSON pointer of every open
// container so that a repeated key can be reported by where it stands.
class DupSax : public nlohmann::json_sax<json> {
public:
    explicit DupSax(DuplicateKeys& dups) : dups_(dups) {}
    json root;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (f.node->contains(k) && !dups_.count(f.path))
            dups_[f.path] = k;
        f.key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        json* node;
        std::string path;
        std::string key;
    };
    bool put(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.node->is_object())
            (*f.node)[f.key] = std::move(v);
        else
            f.node->push_back(std::move(v));
        return true;
    }
    bool open(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            stack_.push_back({&root, "", ""});
            return true;
        }
        Frame& f = stack_.back();
        json* child;
        std::string path;
        if (f.node->is_object()) {
            (*f.node)[f.key] = std::move(v);
            child = &(*f.node)[f.key];
            path = f.path + "/" + escape_pointer_token(f.key);
        } else {
            f.node->push_back(std::move(v));
            child = &f.node->back();
            path = f.path + "/" + std::to_string(f.node->size() - 1);
        }
        stack_.push_back({child, std::move(path), ""});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    DuplicateKeys& dups_;
    std::vector<Frame> stack_;
};

} // namespace

std::optional<json> parse_json_noting_duplicates(const std::string& text, DuplicateKeys& dups) {
    DupSax sax(dups);
    if (!json::sax_parse(text, &sax))
        return std::nullopt;
    return std::move(sax.root);
}

} // namespace hvn
