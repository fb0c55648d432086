/*
 * Starts a file drag for a capture card and makes the picture shown under the pointer.
 * drag_capture copies the card out under the stack lock, checks the file and builds the picture
 * with the lock released, then posts the drag to the application loop. Screenshots get a shrunken
 * copy of themselves; other kinds, and screenshots that give no preview, get a drawn icon.
 */
#include "screenshots/capture_drag.h"

#include "core/app_error.h"
#include "core/read_file.h"
#include "framework/facilities/file_drag.h"
#include "platform/png_image.h"
#include "screenshots/capture_stack_commands.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kIconSide = 64;

platform::RgbaImage draw_icon()
{
    // Alpha starts at zero, so pixels the loop skips stay transparent: the centre is 31.5, and a
    // corner pixel lies about 44.5 from it, outside the radius of 31.
    platform::RgbaImage icon { kIconSide, kIconSide, std::vector<uint8_t>(kIconSide * kIconSide * 4, 0) };
    const double centre = (kIconSide - 1) / 2.0;
    for (uint32_t y = 0; y < kIconSide; ++y) {
        for (uint32_t x = 0; x < kIconSide; ++x) {
            double distance = std::hypot(x - centre, y - centre);
            auto* pixel = &icon.pixels[(size_t(y) * kIconSide + x) * 4];
            if (distance > 31)
                continue;
            bool dot = distance < 12;
            pixel[0] = dot ? 255 : 96;
            pixel[1] = dot ? 255 : 72;
            pixel[2] = dot ? 255 : 240;
            pixel[3] = 255;
        }
    }
    return icon;
}

platform::RgbaImage scaled_preview(const platform::RgbaImage& image)
{
    uint64_t width = image.width;
    uint64_t height = image.height;
    uint64_t longer = std::max(width, height);
    uint64_t w = std::max<uint64_t>(width, 1);
    uint64_t h = std::max<uint64_t>(height, 1);
    if (longer > kPreviewSide) {
        // Scales the longer side to 160 and the other in proportion: 1920 x 1080 gives 160 x 90. A
        // 4000 x 10 strip would come to height 0, hence the floor of 1.
        w = std::max<uint64_t>(width * kPreviewSide / longer, 1);
        h = std::max<uint64_t>(height * kPreviewSide / longer, 1);
    }
    platform::RgbaImage preview { uint32_t(w), uint32_t(h), std::vector<uint8_t>(w * h * 4) };
    for (uint64_t y = 0; y < h; ++y) {
        // Rounding down keeps source_y below height because y is below h: with 1080 rows shown in
        // 90, row 89 reads row 1068.
        uint64_t source_y = y * height / h;
        for (uint64_t x = 0; x < w; ++x) {
            uint64_t source_x = x * width / w;
            std::copy_n(&image.pixels[(source_y * width + source_x) * 4], 4, &preview.pixels[(y * w + x) * 4]);
        }
    }
    return preview;
}

bool ready_file(const Capture& capture)
{
    std::error_code error;
    return !capture.making_gif && fs::is_regular_file(capture.path, error);
}

Capture card_capture(CaptureStack& stack, const std::string& id)
{
    auto locked = stack.lock();
    auto card = std::find_if(
        locked->cards.begin(), locked->cards.end(), [&](const StackCard& card) { return card.capture.id == id; });
    if (card == locked->cards.end())
        throw core::AppError(std::string(kCardClosed));
    return card->capture;
}

}

std::optional<std::string> stack_preview_image(const std::filesystem::path& path)
{
    auto bytes = core::read_whole_file(path, core::kPictureFileLimit);
    if (!bytes)
        return std::nullopt;
    // The size is checked before decoding, so an oversized picture is turned down without
    // unpacking its pixels. 4096 x 4096 comes to exactly the limit and passes.
    auto size = platform::read_png_size(*bytes);
    if (!size || uint64_t(size->first) * size->second * 4 > kPreviewDecodeLimit)
        return std::nullopt;
    auto image = platform::decode_png(*bytes);
    if (!image || image->width == 0 || image->height == 0)
        return std::nullopt;
    try {
        return platform::encode_png(scaled_preview(*image));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::string& builtin_drag_icon()
{
    static const std::string icon = platform::encode_png(draw_icon());
    return icon;
}

void drag_capture(
    framework::Application& app, CaptureStack& stack, const std::string& window_label, const std::string& id)
{
    auto capture = card_capture(stack, id);
    if (!ready_file(capture))
        throw core::AppError(std::string(kFileNotReady));
    std::optional<std::string> preview;
    if (capture.kind == CaptureKind::Screenshot)
        preview = stack_preview_image(capture.path);
    framework::FileDragRequest request { window_label, capture.path, preview ? *preview : builtin_drag_icon() };
    // The task may run after this function has returned, so it owns the request, and app must
    // outlive it. Without a FileDrag facility nothing is dragged and the caller gets no error.
    app.loop().post([&app, request = std::move(request)]() mutable {
        if (auto* drag = app.facility<framework::FileDrag>())
            drag->begin_drag(std::move(request));
    });
}

}
