#pragma once
// Answers keep the key order their records give, so every JSON value the back end builds is an
// insertion-ordered object.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hvn {
using json = nlohmann::ordered_json;

// The value with the keys of every object, nested ones included, in ascending byte order.
// Recursive: values from outside are at most max_json_depth deep (json_reader.hpp).
json sorted_keys(const json& value);
// Compact text of sorted_keys(value); broken UTF-8 in a text is replaced rather than refused.
std::string canonical_dump(const json& value);

// The value, or null when there is none.
template <typename T> json json_or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
} // namespace hvn
