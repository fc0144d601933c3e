/*
 * Turns JSON command arguments into checked values, or into the error text the caller gets. An
 * ArgValue carries a value together with its path, and each step down extends that path so that a
 * repeated key can be looked up for exactly that object. RecordReader takes a record in object or
 * array form; start settles which one, so it has to run before the first field is read.
 */
#include "args.hpp"

#include <fmt/format.h>

namespace hvn {

std::string describe_unexpected(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: {
        // dump keeps the fraction of a whole float, so 3.0 is reported as `3.0` and can't be
        // mistaken for an integer.
        std::string s = v.dump();
        return fmt::format("floating point `{}`", s);
    }
    case json::value_t::string:
        return fmt::format("string {}", v.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

ArgValue ArgValue::child(const std::string& key) const {
    // Escaped as in a JSON Pointer, so a slash inside a key isn't taken for a level: key a/b~c
    // under /x gives /x/a~1b~0c.
    std::string token;
    for (char c : key)
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return ArgValue{v.at(key), path + "/" + token, dups};
}

ArgValue ArgValue::item(std::size_t i) const {
    return ArgValue{v.at(i), path + "/" + std::to_string(i), dups};
}

std::optional<std::string> ArgValue::duplicate() const {
    if (!dups)
        return std::nullopt;
    auto it = dups->find(path);
    if (it == dups->end())
        return std::nullopt;
    return it->second;
}

RecordReader::RecordReader(const ArgValue& a, std::string_view type_name, std::size_t field_count)
    : a_(a), type_name_(type_name), field_count_(field_count) {}

std::string RecordReader::length_error() const {
    return fmt::format("invalid length {}, expected struct {} with {} elements", a_.v.size(),
                       type_name_, field_count_);
}

Status RecordReader::start() {
    if (a_.v.is_array()) {
        if (a_.v.size() != field_count_)
            return err(length_error());
        by_array_ = true;
        return {};
    }
    if (!a_.v.is_object())
        return err("invalid type: " + describe_unexpected(a_.v) + ", expected struct " +
                   type_name_);
    // The JSON object itself keeps one value per key, so a repetition shows only in the separate
    // duplicates map.
    if (auto d = a_.duplicate())
        return err("duplicate field `" + *d + "`");
    return {};
}

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, why);
}

Result<Channel> channel_arg(const Call& call, std::string_view key) {
    // Read as plain JSON, so null or a number gets past here and fails below with the channel
    // wording.
    auto text = arg<json>(call, key);
    if (!text)
        return err(std::move(text).error());
    const std::string prefix = channel_prefix;
    if (text->is_string()) {
        const std::string s = text->get<std::string>();
        // At least one digit and at most 19: the largest, 9999999999999999999, still fits 64 bits,
        // whereas 20 digits could overflow and make stoull throw.
        if (s.rfind(prefix, 0) == 0 && s.size() > prefix.size() && s.size() - prefix.size() <= 19 &&
            s.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            const std::uint64_t id = std::stoull(s.substr(prefix.size()));
            return Channel(call.reply.transport(), call.reply.call_id(), id, std::string(key));
        }
    }
    return err(invalid_args(key, call.cmd,
                            fmt::format("invalid value: {}, expected a channel reference of the "
                                        "form `{}<number>`",
                                        describe_unexpected(*text), prefix)));
}

} // namespace hvn
