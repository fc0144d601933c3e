#pragma once
// Reading command arguments: strict JSON conversions with the wording the page sees.
//   invalid args `{arg}` for command `{cmd}`: {description}
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "call.hpp"
#include "result.hpp"

namespace hvn {

// A JSON value being converted, with where it stands (for duplicate-key checks of records).
struct ArgValue {
    const json& v;
    std::string path;
    const DuplicateKeys* dups;
    ArgValue child(const std::string& key) const;
    ArgValue item(std::size_t i) const;
    // The key given twice in this object, if any.
    std::optional<std::string> duplicate() const;
};

std::string describe_unexpected(const json& v); // e.g. `string "3"`, `floating point `3.5``

template <class T> struct FromArg; // FromArg<T>::read(const ArgValue&) -> Result<T>; ::expected

template <class T> Result<T> read_value(const ArgValue& a) {
    return FromArg<T>::read(a);
}

template <class T>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) struct FromArg<T> {
    static constexpr const char* expected() {
        if constexpr (sizeof(T) == 1)
            return "u8";
        else if constexpr (sizeof(T) == 2)
            return "u16";
        else if constexpr (sizeof(T) == 4)
            return "u32";
        else
            return "u64";
    }
    static Result<T> read(const ArgValue& a) {
        const json& v = a.v;
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > std::numeric_limits<T>::max())
                return err("invalid value: integer `" + std::to_string(n) + "`, expected " +
                           expected());
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            // Values built in code (not parsed) keep non-negative integers signed.
            const auto n = v.get<std::int64_t>();
            if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
            return err("invalid value: integer `" + std::to_string(n) + "`, expected " +
                       expected());
        }
        return err("invalid type: " + describe_unexpected(v) + ", expected " + expected());
    }
};

template <> struct FromArg<bool> {
    static Result<bool> read(const ArgValue& a) {
        if (a.v.is_boolean())
            return a.v.get<bool>();
        return err("invalid type: " + describe_unexpected(a.v) + ", expected a boolean");
    }
};

template <> struct FromArg<std::string> {
    static Result<std::string> read(const ArgValue& a) {
        if (a.v.is_string())
            return a.v.get<std::string>();
        return err("invalid type: " + describe_unexpected(a.v) + ", expected a string");
    }
};

template <> struct FromArg<json> {
    static Result<json> read(const ArgValue& a) { return a.v; }
};

template <class T> struct FromArg<std::vector<T>> {
    static Result<std::vector<T>> read(const ArgValue& a) {
        if (!a.v.is_array())
            return err("invalid type: " + describe_unexpected(a.v) + ", expected a sequence");
        std::vector<T> out;
        out.reserve(a.v.size());
        for (std::size_t i = 0; i < a.v.size(); ++i) {
            auto r = read_value<T>(a.item(i));
            if (!r)
                return err(std::move(r).error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class T> struct FromArg<std::optional<T>> {
    static Result<std::optional<T>> read(const ArgValue& a) {
        if (a.v.is_null())
            return std::optional<T>{};
        auto r = read_value<T>(a);
        if (!r)
            return err(std::move(r).error());
        return std::optional<T>(std::move(*r));
    }
};

// Records: every field present, unknown keys ignored, a key given twice refused, and the array of
// exactly the values in field order accepted too. A record type lists its fields with
// `static Result<T> from_fields(RecordReader&)`.
class RecordReader {
public:
    RecordReader(const ArgValue& a, std::string_view type_name, std::size_t field_count);
    Status start(); // checks the value's form
    template <class F> Result<F> field(std::string_view name) {
        const std::size_t index = next_++;
        if (by_array_) {
            if (index >= a_.v.size())
                return err(length_error());
            return read_value<F>(a_.item(index));
        }
        auto it = a_.v.find(name);
        if (it == a_.v.end())
            return err("missing field `" + std::string(name) + "`");
        return read_value<F>(a_.child(std::string(name)));
    }

private:
    std::string length_error() const;
    ArgValue a_;
    std::string type_name_;
    std::size_t field_count_;
    std::size_t next_ = 0;
    bool by_array_ = false;
};

template <class T>
requires requires(RecordReader& r) {
    T::from_fields(r);
}
struct FromArg<T> {
    static Result<T> read(const ArgValue& a) {
        RecordReader r(a, T::record_name, T::field_count);
        if (auto s = r.start(); !s)
            return err(s.error());
        return T::from_fields(r);
    }
};

template <class T> inline constexpr bool is_optional_v = false;
template <class T> inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads the parameter `key` of `call`. A missing key (or null) is an error unless T is optional.
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view why);

template <class T> Result<T> arg(const Call& call, std::string_view key) {
    if (!call.args)
        return err(invalid_args(key, call.cmd,
                                "command " + call.cmd + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload"));
    const json& obj = *call.args;
    const json* v = nullptr;
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end())
            v = &*it;
    }
    constexpr bool is_optional = is_optional_v<T>;
    if (v == nullptr || (is_optional && v->is_null())) {
        if constexpr (is_optional)
            return T{};
        else
            return err(
                invalid_args(key, call.cmd,
                             "command " + call.cmd + " missing required key " + std::string(key)));
    }
    ArgValue a{*v, "/" + std::string(key), &call.duplicates};
    auto r = read_value<T>(a);
    if (!r)
        return err(invalid_args(key, call.cmd, r.error()));
    return std::move(*r);
}

// A channel argument: the text form the page's channel object produces.
Result<Channel> channel_arg(const Call& call, std::string_view key);

// A command's arguments as one record: a struct that lists its members with their keys, in the
// order the command reads them,
//   struct CurveArgs {
//       std::uint8_t slot = 0;
//       std::vector<std::uint16_t> accelerator;
//       static constexpr auto fields() {
//           return std::tuple{arg_field("slot", &CurveArgs::slot),
//                             arg_field("accelerator", &CurveArgs::accelerator)};
//       }
//   };
// read_args reads the fields in that order, each as arg (a Channel member as channel_arg), and
// the first that is missing or ill-typed fails the whole call with that reader's text. The same
// list describes the command's arguments in the command table (arg_specs).
template <class Record, class T> struct ArgField {
    std::string_view key;
    T Record::*member;
};

template <class Record, class T>
constexpr ArgField<Record, T> arg_field(std::string_view key, T Record::*member) {
    return {key, member};
}

template <class T> Result<T> read_arg(const Call& call, std::string_view key) {
    if constexpr (std::is_same_v<T, Channel>)
        return channel_arg(call, key);
    else
        return arg<T>(call, key);
}

template <class Record> Result<Record> read_args(const Call& call) {
    Record record{};
    std::optional<std::string> failure;
    auto read_field = [&](const auto& field) {
        using T = std::remove_cvref_t<decltype(record.*(field.member))>;
        auto value = read_arg<T>(call, field.key);
        if (!value) {
            failure = std::move(value).error();
            return false;
        }
        record.*(field.member) = std::move(*value);
        return true;
    };
    // && stops at the first failure, so the later fields are not read.
    std::apply([&](const auto&... fields) { (read_field(fields) && ...); }, Record::fields());
    if (failure)
        return err(std::move(*failure));
    return record;
}

// One argument as the command table describes it: its key, the kind of JSON value it takes
// ("u8" to "u64", "boolean", "text", "list", "record", "channel", "any") and whether null or a
// missing key stand for none.
struct ArgSpec {
    std::string key;
    std::string kind;
    bool optional = false;
};

template <class T> inline constexpr bool is_vector_v = false;
template <class T> inline constexpr bool is_vector_v<std::vector<T>> = true;

template <class T> constexpr const char* arg_kind() {
    if constexpr (is_optional_v<T>)
        return arg_kind<typename T::value_type>();
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_unsigned_v<T>)
        return FromArg<T>::expected();
    else if constexpr (std::is_same_v<T, std::string>)
        return "text";
    else if constexpr (std::is_same_v<T, Channel>)
        return "channel";
    else if constexpr (std::is_same_v<T, json>)
        return "any";
    else if constexpr (is_vector_v<T>)
        return "list";
    else
        return "record";
}

template <class Record> std::vector<ArgSpec> arg_specs() {
    std::vector<ArgSpec> specs;
    std::apply(
        [&](const auto&... fields) {
            (specs.push_back([&](const auto& field) {
                using T = std::remove_cvref_t<decltype(std::declval<Record&>().*(field.member))>;
                return ArgSpec{std::string(field.key), arg_kind<T>(), is_optional_v<T>};
            }(fields)),
             ...);
        },
        Record::fields());
    return specs;
}

} // namespace hvn
