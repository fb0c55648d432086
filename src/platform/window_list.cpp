/*
 * Builds the list of windows offered for recording, each with a small PNG preview. The window
 * server's list is filtered by traits and logical size, then each chosen window is pictured,
 * cropped to its frame, averaged down and written to the previews folder. The entries are sorted
 * by application name last. A preview that cannot be made does not cost the window its entry.
 */
#include "platform/window_list.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/encoding.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace tovrenic::platform {

namespace {

constexpr size_t kMaxListedWindows = 48;
constexpr uint32_t kThumbnailWidth = 640;
// 67,108,864 pixels, which is 256 MiB at 4 bytes a pixel.
constexpr uint64_t kMaxPicturePixels = uint64_t(64) * 1024 * 1024;

bool offered_for_recording(const WindowTraits& traits)
{
    return traits.visible && !traits.minimized && !traits.on_other_desktop && !traits.takes_no_input
        && !traits.tool_window && !traits.owned && !traits.desktop_shell && !traits.own_process;
}

std::string lower_case(const std::string& text)
{
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    // Falls back to the text as it is when GLib returns null; the lowered copy belongs to the
    // caller and is freed below.
    std::string result = lowered ? lowered : text;
    g_free(lowered);
    return result;
}

uint32_t positive_length(int32_t from, int32_t to)
{
    // Widened first, because the difference of two 32-bit coordinates may not fit in 32 bits. A
    // reversed or empty span gives 0.
    int64_t length = int64_t(to) - from;
    return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// Gives each thumbnail pixel the mean of the source block it covers. The crop must be at least 1
// by 1 and lie inside the source, as window_thumbnail makes sure. A 1920 x 1080 crop becomes 640 x
// 360 from blocks of 3 x 3; a crop no wider than 640 keeps its size.
RgbaImage box_average(const BgraImage& source, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch)
{
    uint32_t tw = std::min(cw, kThumbnailWidth);
    // The height follows the width's ratio, rounded down but at least 1: a 2000 x 2 strip would
    // otherwise get height 0.
    uint32_t th = std::max<uint32_t>(uint32_t(uint64_t(ch) * tw / cw), 1);
    RgbaImage thumbnail { tw, th, std::vector<uint8_t>(size_t(tw) * th * 4, 255) };
    auto source_pixel = [&](uint64_t x, uint64_t y) { return &source.pixels[((y0 + y) * source.width + x0 + x) * 4]; };
    for (uint64_t ty = 0; ty < th; ++ty) {
        uint64_t row_start = ty * ch / th;
        uint64_t row_end = std::min<uint64_t>(std::max(row_start + 1, (ty + 1) * ch / th), ch);
        for (uint64_t tx = 0; tx < tw; ++tx) {
            // Blocks may differ in width when the ratio is not whole, yet they meet without gaps:
            // from 1000 columns to 640, the first block is column 0 and the second is columns 1
            // and 2. Each holds at least one column, so the count below is never zero.
            uint64_t column_start = tx * cw / tw;
            uint64_t column_end = std::min<uint64_t>(std::max(column_start + 1, (tx + 1) * cw / tw), cw);
            uint64_t blue = 0, green = 0, red = 0;
            for (uint64_t y = row_start; y < row_end; ++y) {
                for (uint64_t x = column_start; x < column_end; ++x) {
                    const uint8_t* pixel = source_pixel(x, y);
                    blue += pixel[0];
                    green += pixel[1];
                    red += pixel[2];
                }
            }
            uint64_t count = (row_end - row_start) * (column_end - column_start);
            uint8_t* out = &thumbnail.pixels[(ty * tw + tx) * 4];
            // The source is blue first and the thumbnail red first, so the channels swap here.
            // Alpha keeps the 255 it was filled with, which makes the preview opaque.
            out[0] = static_cast<uint8_t>(red / count);
            out[1] = static_cast<uint8_t>(green / count);
            out[2] = static_cast<uint8_t>(blue / count);
        }
    }
    return thumbnail;
}

std::optional<std::string> write_preview(const std::filesystem::path& previews, const TopWindow& window)
{
    auto picture = window_server().window_picture(window.id, kMaxPicturePixels);
    if (!picture)
        return std::nullopt;
    auto thumbnail = window_thumbnail(*picture, window.frame_bounds);
    if (!thumbnail)
        return std::nullopt;
    auto path = previews / ("window-" + std::to_string(window.id) + "-" + std::to_string(core::now_ms()) + ".png");
    try {
        auto png = encode_png(*thumbnail);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(png.data(), static_cast<std::streamsize>(png.size()));
        // Closing flushes what is still buffered, so the check after it also sees a write that
        // fails only then.
        file.close();
        if (!file)
            return std::nullopt;
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: window preview: %s\n", error.what());
        return std::nullopt;
    }
    return core::to_valid_utf8(path.string());
}

}

std::vector<TopWindow> list_top_windows(double min_width, double min_height)
{
    auto& server = window_server();
    std::vector<TopWindow> windows;
    for (auto id : server.top_level_windows()) {
        if (!offered_for_recording(server.window_traits(id)))
            continue;
        // A window can close between these queries. Without a frame it is dropped here; if it goes
        // later, its title comes back empty and list_window_previews skips it.
        auto frame = server.window_frame_bounds(id);
        if (!frame)
            continue;
        auto logical = rect_to_logical(*frame);
        // Written as a negated "at least", so a size that is not a number is left out as well.
        if (!(logical.width >= min_width && logical.height >= min_height))
            continue;
        windows.push_back({ server.window_title(id), server.window_app_name(id), id, *frame });
    }
    return windows;
}

std::optional<RgbaImage> window_thumbnail(const WindowPicture& picture, const PixelRect& frame_bounds)
{
    const auto& image = picture.image;
    uint32_t w = image.width;
    uint32_t h = image.height;
    // The buffer must hold exactly the pixels the size promises, since box_average indexes it
    // without checks of its own.
    if (w == 0 || h == 0 || image.pixels.size() != uint64_t(w) * h * 4)
        return std::nullopt;
    // The frame's corner within the picture: with the picture starting at 90 and the frame at 100,
    // x0 is 10. The clamp keeps it on a real pixel even when the frame lies outside the picture.
    auto x0 = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(frame_bounds.left) - picture.rect.left, 0, w - 1));
    auto y0 = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(frame_bounds.top) - picture.rect.top, 0, h - 1));
    // At least 1 and no more than what remains right of x0: a frame from 100 to 900 in a picture
    // 820 wide, with x0 at 10, gives min(800, 810) = 800.
    uint32_t cw = std::min(std::max(positive_length(frame_bounds.left, frame_bounds.right), 1u), w - x0);
    uint32_t ch = std::min(std::max(positive_length(frame_bounds.top, frame_bounds.bottom), 1u), h - y0);
    return box_average(image, x0, y0, cw, ch);
}

core::Json list_window_previews(const std::filesystem::path& previews)
{
    // Every call empties the one previews folder, so calls that overlap would delete each other's files.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    std::error_code ignored;
    // A failure to empty the folder is let pass, as old files do not stop new ones from being
    // written; only a folder that cannot be made ends the call.
    std::filesystem::remove_all(previews, ignored);
    std::error_code error;
    std::filesystem::create_directories(previews, error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));

    std::vector<TopWindow> chosen;
    for (auto& window : list_top_windows(120, 80)) {
        if (window.title.empty() || window.app_name.empty())
            continue;
        chosen.push_back(std::move(window));
        // The limit is reached in stacking order, before the sort, so it is the lowest windows
        // that fall off and not the last names in the alphabet.
        if (chosen.size() == kMaxListedWindows)
            break;
    }

    struct Entry {
        std::string sort_key;
        core::Json json;
    };
    std::vector<Entry> entries;
    for (auto& window : chosen) {
        auto thumbnail = write_preview(previews, window);
        core::Json json = core::Json::object();
        json["id"] = window.id;
        json["title"] = window.title;
        json["appName"] = window.app_name;
        json["width"] = positive_length(window.frame_bounds.left, window.frame_bounds.right);
        json["height"] = positive_length(window.frame_bounds.top, window.frame_bounds.bottom);
        json["thumbnail"] = thumbnail ? core::Json(*thumbnail) : core::Json(nullptr);
        entries.push_back({ lower_case(window.app_name), std::move(json) });
    }
    // The sort must be stable: windows of one application have equal keys and keep the stacking
    // order they were added in.
    std::stable_sort(
        entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.sort_key < b.sort_key; });
    core::Json reply = core::Json::array();
    for (auto& entry : entries)
        reply.push_back(std::move(entry.json));
    return reply;
}

}
