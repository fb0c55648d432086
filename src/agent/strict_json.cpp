/*
 * Runs nlohmann's parser with a callback that sees each nesting and key event, so depth and
 * repeated keys are judged while the text is read.
 */
#include "agent/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace tovrenic::agent {

std::optional<nlohmann::json> parse_json_strictly(std::string_view text, size_t max_depth, DuplicateKeys duplicates)
{
    using Event = nlohmann::json::parse_event_t;
    // Holds one key set per open object, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} is
    // refused.
    std::vector<std::set<std::string>> open_objects;
    size_t depth = 0;
    bool refused = false;
    auto check = [&](int, Event event, nlohmann::json& parsed) {
        if (refused)
            return false;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // With max_depth 2, [[1]] passes and [[[1]]] is refused as the depth reaches 3.
            if (++depth > max_depth)
                refused = true;
            if (event == Event::object_start)
                open_objects.emplace_back();
            break;
        case Event::object_end:
            open_objects.pop_back();
            --depth;
            break;
        case Event::array_end:
            --depth;
            break;
        case Event::key:
            if (duplicates == DuplicateKeys::Refuse && !open_objects.empty()
                && !open_objects.back().insert(parsed.get<std::string>()).second)
                refused = true;
            break;
        case Event::value:
            break;
        }
        return !refused;
    };
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), check, true, false);
        // A callback returning false only discards values without throwing, so the flag has to be
        // checked here too.
        if (refused || value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}
