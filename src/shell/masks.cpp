#include "shell/masks.h"

#include "core/encoding.h"
#include "shell/windows.h"

namespace tovrenic::shell {

namespace {

framework::WindowAttributes mask_attributes(
    const platform::CaptureSource& source, platform::DisplayId display, const platform::Rect& bounds)
{
    auto attributes = floating_overlay(std::string(kRecordingMaskPrefix) + std::to_string(display),
        mask_address(source, display), "Recording", bounds.width, bounds.height);
    attributes.position = framework::LogicalPosition { bounds.x, bounds.y };
    return attributes;
}

void lift_control_windows(framework::Application& app)
{
    for (auto name : { kCameraPreviewLabel, kTeleprompterLabel, kRecorderLabel }) {
        auto info = app.windows().get(std::string(name));
        if (!info || (name == kTeleprompterLabel && !info->visible))
            continue;
        ignoring_failure([&] { app.windows().set_always_on_top(info->label, true); });
        ignoring_failure([&] { app.windows().show(info->label); });
    }
}

}

std::string hole_number(double value)
{
    return core::decimal_text(value);
}

std::string mask_address(const platform::CaptureSource& source, platform::DisplayId display)
{
    std::string address = "index.html#recording-mask";
    if (source.kind != platform::CaptureSource::Kind::Area || source.display_id != display)
        return address;
    return address + "?hole=" + hole_number(source.x) + "," + hole_number(source.y) + "," + hole_number(source.width)
        + "," + hole_number(source.height);
}

void show_recording_masks(framework::Application& app, const platform::CaptureSource& source)
{
    close_recording_masks(app);
    if (source.kind == platform::CaptureSource::Kind::Window)
        return;
    for (auto display : platform::list_display_ids()) {
        if (source.kind == platform::CaptureSource::Kind::Display && display == source.display_id)
            continue;
        auto bounds = platform::display_logical_bounds(display);
        if (!(bounds.width > 0) || !(bounds.height > 0))
            continue;
        auto attributes = mask_attributes(source, display, bounds);
        try {
            app.windows().create(attributes);
        } catch (const std::exception&) {
            continue;
        }
        ignoring_failure([&] { app.windows().set_ignore_cursor_events(attributes.label, true); });
    }
    lift_control_windows(app);
}

void close_recording_masks(framework::Application& app)
{
    for (const auto& info : app.windows().list()) {
        if (info.label.starts_with(kRecordingMaskPrefix))
            app.windows().destroy(info.label);
    }
}

}
