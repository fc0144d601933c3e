#pragma once
// The one reader of JSON that comes from outside the back end: server answers, stored files, the
// headless driver's lines and the page's arguments. Nesting is limited (deeper input is refused
// with "recursion limit exceeded" before any of it is built), the cost is linear in the text, and
// the repeated keys of objects are noted by where they stand so each reader can refuse them.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace hvn {

inline constexpr std::size_t max_json_depth = 128;
inline constexpr const char* recursion_limit_text = "recursion limit exceeded";

// Objects (by JSON pointer, "" for the top) in which a key was given twice, with the first key
// that repeated there. The last value given is the one kept.
using DuplicateKeys = std::map<std::string, std::string>;

struct JsonText {
    json value;
    DuplicateKeys duplicates;
};

// One JSON value, white space around it allowed. A repeated key in an object at depth 1 (the top)
// to `refuse_duplicates_to` fails the read with "duplicate field `{key}`" (the first in text
// order), once the whole text has been read without another error. The error otherwise is the
// JSON parser's own description.
Result<JsonText> read_json_noting(std::string_view text, std::size_t refuse_duplicates_to = 0);

// The same, for readers that need only the value.
Result<json> read_json(std::string_view text, std::size_t refuse_duplicates_to = 0);

} // namespace hvn
