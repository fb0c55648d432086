/*
 * Serializes JSON values compactly, indented, or with object members sorted. Sorting builds a
 * rearranged copy first, and that copy then goes through the same compact writer as any other
 * value.
 */
#include "core/json.h"

#include <algorithm>
#include <vector>

namespace tovrenic::core {

std::string to_compact_json(const Json& value)
{
    // Invalid UTF-8 in a string becomes the replacement character; the default handler would
    // throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json sorted_json(const Json& value)
{
    if (value.is_array()) {
        Json array = Json::array();
        for (const auto& item : value)
            array.push_back(sorted_json(item));
        return array;
    }
    if (!value.is_object())
        return value;
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const Json::object_t&>())
        members.push_back(&member);
    // Names compare by byte, so "B" comes before "a" and "a10" before "a2".
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Json object = Json::object();
    for (const auto* member : members)
        object.emplace(member->first, sorted_json(member->second));
    return object;
}

std::string to_sorted_compact_json(const Json& value)
{
    return to_compact_json(sorted_json(value));
}

}
