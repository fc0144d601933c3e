/*
 * Rebuilds a JSON value with the keys of its objects sorted, so that values differing only in key
 * order dump to the same text. sorted_keys works by recursion: {"b":1,"a":2} becomes
 * {"a":2,"b":1}, arrays keep the order of their items, and other values are copied as they are.
 */
#include "json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace hvn {

json sorted_keys(const json& value) {
    if (value.is_object()) {
        // Pointers are sorted instead of members, so no value is copied before its place is known.
        std::vector<std::pair<const std::string*, const json*>> items;
        items.reserve(value.size());
        for (const auto& [key, v] : value.get_ref<const json::object_t&>())
            items.emplace_back(&key, &v);
        // std::string compares its characters as unsigned bytes.
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        json out = json::object();
        // The keys are distinct and in order: appended, not searched for one by one.
        auto& object = out.get_ref<json::object_t&>();
        object.reserve(items.size());
        for (const auto& [key, v] : items)
            object.emplace_back(*key, sorted_keys(*v));
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        auto& array = out.get_ref<json::array_t&>();
        array.reserve(value.size());
        for (const auto& item : value)
            array.push_back(sorted_keys(item));
        return out;
    }
    return value;
}

std::string canonical_dump(const json& value) {
    return sorted_keys(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace hvn
