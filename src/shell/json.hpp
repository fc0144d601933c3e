#pragma once
// Answers keep the key order their records give, so every JSON value the back end builds is an
// insertion-ordered object.
#include <nlohmann/json.hpp>

namespace hvn {
using json = nlohmann::ordered_json;
}
