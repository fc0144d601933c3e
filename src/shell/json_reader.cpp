#include "json_reader.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace hvn {
namespace {

std::string pointer_token(std::string_view key) {
    std::string out;
    out.reserve(key.size());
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

// Builds the tree without the parser's own object insertion (a search through the ordered keys
// for every key, quadratic in an object's width): each open object keeps an index of its keys.
// An open container's place is kept as its key or index only; the JSON pointer is put together
// only for an object in which a key repeats, once.
class Builder : public nlohmann::json_sax<json> {
public:
    Builder(std::size_t refuse_to, DuplicateKeys& dups) : refuse_to_(refuse_to), dups_(dups) {}

    json root;
    std::optional<std::string> error;
    std::optional<std::string> refused; // the first refused repeated key

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        const auto [at, fresh] = f.keys.try_emplace(k, f.members.size());
        if (fresh) {
            f.members.emplace_back(k, json());
        } else {
            f.members[at->second].second = json();
            note_duplicate(k);
        }
        f.last = at->second;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the description.
        if (const auto close = what.find("] ");
            what.starts_with("[json.exception") && close != std::string::npos)
            what.erase(0, close + 2);
        error = std::move(what);
        return false;
    }

private:
    // An object's members are gathered in a vector of their own and moved into the object once it
    // is complete: the object's own storage (pairs with a constant key) would copy every value
    // built so far each time it grows.
    struct Frame {
        json* node;
        std::string token; // this container's key or index in its parent
        std::vector<std::pair<std::string, json>> members;
        // An ordered index (not a hash table: outside keys could be chosen to collide).
        std::map<std::string, std::size_t, std::less<>> keys;
        std::size_t last = 0; // the member whose key was read last
        bool noted = false;
    };

    // Where the next value of the open container goes; `token` names that place.
    json* slot(std::string* token) {
        Frame& f = stack_.back();
        if (f.node->is_object()) {
            auto& member = f.members[f.last];
            if (token)
                *token = pointer_token(member.first);
            return &member.second;
        }
        auto& array = f.node->get_ref<json::array_t&>();
        if (token)
            *token = std::to_string(array.size());
        array.emplace_back();
        return &array.back();
    }
    bool put(json v) {
        *(stack_.empty() ? &root : slot(nullptr)) = std::move(v);
        return true;
    }
    bool open(json v) {
        if (stack_.size() >= max_json_depth) {
            error = recursion_limit_text;
            return false;
        }
        std::string token;
        json* node = stack_.empty() ? &root : slot(&token);
        *node = std::move(v);
        stack_.push_back(Frame{node, std::move(token), {}, {}, 0, false});
        return true;
    }
    bool close() {
        Frame& f = stack_.back();
        if (f.node->is_object()) {
            auto& object = f.node->get_ref<json::object_t&>();
            object.reserve(f.members.size());
            for (auto& [k, v] : f.members)
                object.emplace_back(std::move(k), std::move(v));
        }
        stack_.pop_back();
        return true;
    }
    void note_duplicate(const std::string& k) {
        Frame& f = stack_.back();
        if (!refused && stack_.size() <= refuse_to_)
            refused = k;
        if (f.noted)
            return;
        f.noted = true;
        std::string path;
        for (std::size_t i = 1; i < stack_.size(); ++i)
            path += "/" + stack_[i].token;
        dups_.emplace(std::move(path), k);
    }

    std::size_t refuse_to_;
    DuplicateKeys& dups_;
    std::vector<Frame> stack_;
};

} // namespace

Result<JsonText> read_json_noting(std::string_view text, std::size_t refuse_duplicates_to) {
    JsonText out;
    Builder builder(refuse_duplicates_to, out.duplicates);
    if (!json::sax_parse(text.begin(), text.end(), &builder))
        return err(builder.error.value_or("not a JSON value"));
    if (builder.refused)
        return err(fmt::format("duplicate field `{}`", *builder.refused));
    out.value = std::move(builder.root);
    return out;
}

Result<json> read_json(std::string_view text, std::size_t refuse_duplicates_to) {
    auto read = read_json_noting(text, refuse_duplicates_to);
    if (!read)
        return err(std::move(read).error());
    return std::move(read->value);
}

} // namespace hvn
