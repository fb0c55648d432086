#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrenic::agent {

enum class AreaLevel : uint8_t {
    None = 0,
    Read = 1,
    Edit = 2,
};

enum class TokenAccess : uint8_t {
    Read = 0,
    Edit = 1,
};

inline constexpr size_t kAreaCount = 8;

// One level per area, in the fixed order of kAreaNames.
using Levels = std::array<AreaLevel, kAreaCount>;

inline constexpr std::array<std::string_view, kAreaCount> kAreaNames { "editing", "export", "sharing", "library",
    "screenshots", "sops", "docs", "bugs" };

std::string_view level_name(AreaLevel level);
std::optional<AreaLevel> parse_level(std::string_view text);
std::string_view access_name(TokenAccess access);
std::optional<TokenAccess> parse_access(std::string_view text);
std::optional<size_t> area_index(std::string_view name);

// Edit when any area is at edit, else read.
TokenAccess access_for_levels(const Levels& levels);

inline Levels uniform_levels(AreaLevel level)
{
    Levels levels;
    levels.fill(level);
    return levels;
}

}
