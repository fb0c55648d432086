/*
 * Builds the capture sources that tests hand to the capture code, one helper for each kind. A
 * display source sets just its id and leaves the kind at its default.
 */
#pragma once

#include "platform/capture_target.h"

#include <optional>

namespace capture_sources {

using tovrenic::platform::CaptureSource;

inline CaptureSource area(tovrenic::platform::DisplayId id, double x, double y, double w, double h,
    std::optional<uint32_t> pw = std::nullopt, std::optional<uint32_t> ph = std::nullopt)
{
    /* The values are positional, so their order has to follow the fields of CaptureSource. */
    return { CaptureSource::Kind::Area, id, 0, x, y, w, h, pw, ph };
}

inline CaptureSource display(tovrenic::platform::DisplayId id)
{
    CaptureSource source;
    source.display_id = id;
    return source;
}

inline CaptureSource window(tovrenic::platform::WindowId id)
{
    CaptureSource source;
    source.kind = CaptureSource::Kind::Window;
    source.window_id = id;
    return source;
}

}
