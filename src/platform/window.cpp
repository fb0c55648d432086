/*
 * Picks the window server for the platform and forwards the free query functions to it, so callers
 * need not know which one answers. It also holds the text helpers that shorten titles and turn an
 * executable's path into an application name.
 */
#include "platform/window.h"

#include "core/encoding.h"
#include "platform/linux/x11_desktop.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_desktop.h"

#include <cstdint>

namespace tovrenic::platform {

namespace {

constexpr size_t kMaxTitleUnits = 511;

// The text with broken sequences replaced, cut before the character that would pass `max_units`
// UTF-16 code units.
std::string valid_utf8_prefix(std::string_view raw, size_t max_units)
{
    auto text = core::to_valid_utf8(raw);
    size_t units = 0;
    for (size_t at = 0; at < text.size();) {
        auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the length, which is sound only because the text was made
        // valid UTF-8 first. Only 4-byte characters take two UTF-16 units: with a limit of 2, "a"
        // followed by an emoji would need 3, so just "a" is kept.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        size_t piece_units = length == 4 ? 2 : 1;
        if (units + piece_units > max_units)
            return text.substr(0, at);
        units += piece_units;
        at += length;
    }
    return text;
}

}

WindowServer& window_server()
{
    if (sim_platform())
        return sim_window_server();
    return x11_window_server();
}

std::vector<WindowId> enum_top_level_windows()
{
    return window_server().top_level_windows();
}

std::string window_title(WindowId id)
{
    return window_server().window_title(id);
}

std::optional<PixelRect> window_frame_bounds(WindowId id)
{
    return window_server().window_frame_bounds(id);
}

bool is_window(WindowId id)
{
    return window_server().is_window(id);
}

std::string clean_window_title(std::string_view raw)
{
    return valid_utf8_prefix(raw, kMaxTitleUnits);
}

std::string app_name_from_path(std::string_view path)
{
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A dot at the start marks a hidden name, not an extension, and only the last dot counts:
    // "a.b.c" gives "a.b".
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

}
