#include "platform/window.h"

#include "platform/linux/x11_desktop.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_desktop.h"

#include <cstdint>

namespace tovrenic::platform {

namespace {

constexpr size_t kMaxTitleUnits = 511;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of text, or 0 when it is not one.
size_t valid_sequence_length(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string valid_utf8_prefix(std::string_view raw, size_t max_units)
{
    std::string text;
    size_t units = 0;
    while (!raw.empty()) {
        size_t length = valid_sequence_length(raw);
        std::string_view piece = length ? raw.substr(0, length) : kReplacement;
        size_t piece_units = length == 4 ? 2 : 1;
        if (units + piece_units > max_units)
            break;
        text.append(piece);
        units += piece_units;
        raw.remove_prefix(length ? length : 1);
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

std::string replace_invalid_utf8(std::string_view raw)
{
    return valid_utf8_prefix(raw, SIZE_MAX);
}

std::string app_name_from_path(std::string_view path)
{
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

}
