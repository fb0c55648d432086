/*
 * Translates access levels and areas to and from the lower-case words used for them outside the
 * program. Parsing needs the exact word and gives nothing for any other, so callers decide what an
 * unknown word means. The position from area_index is also the index into Levels.
 */
#include "agent/levels.h"

#include <algorithm>

namespace tovrenic::agent {

std::string_view level_name(AreaLevel level)
{
    switch (level) {
    case AreaLevel::None:
        return "none";
    case AreaLevel::Read:
        return "read";
    case AreaLevel::Edit:
        return "edit";
    }
    // Reached only by a value outside the enum, which then reads as the lowest level.
    return "none";
}

std::optional<AreaLevel> parse_level(std::string_view text)
{
    if (text == "none")
        return AreaLevel::None;
    if (text == "read")
        return AreaLevel::Read;
    if (text == "edit")
        return AreaLevel::Edit;
    return std::nullopt;
}

std::string_view access_name(TokenAccess access)
{
    return access == TokenAccess::Edit ? "edit" : "read";
}

std::optional<TokenAccess> parse_access(std::string_view text)
{
    if (text == "read")
        return TokenAccess::Read;
    if (text == "edit")
        return TokenAccess::Edit;
    return std::nullopt;
}

std::optional<size_t> area_index(std::string_view name)
{
    auto found = std::find(kAreaNames.begin(), kAreaNames.end(), name);
    if (found == kAreaNames.end())
        return std::nullopt;
    return static_cast<size_t>(found - kAreaNames.begin());
}

// A single area at edit is enough; with every area at none the answer is still read.
TokenAccess access_for_levels(const Levels& levels)
{
    bool any_edit = std::any_of(levels.begin(), levels.end(), [](AreaLevel level) { return level == AreaLevel::Edit; });
    return any_edit ? TokenAccess::Edit : TokenAccess::Read;
}

}
