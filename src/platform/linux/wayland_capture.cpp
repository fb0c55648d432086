#include "platform/linux/wayland_capture.h"

#include "core/app_error.h"
#include "core/thread_name.h"
#include "platform/display.h"
#include "platform/linux/portal_screencast.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screen_picture.h"
#include "platform/stream_pointer.h"
#include "platform/window.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tovrenic::platform::wayland {

namespace {

// One BGRX picture of the shared display as the stream gave it, tightly packed, alpha 255.
struct StreamPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The room asked for the pointer's metadata: its place and a picture of up to this many pixels a side.
constexpr size_t pointer_meta_size(uint32_t side)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(side) * side * 4;
}

// The pointer's picture as the stream's metadata last gave it, BGRA, and its hot spot.
struct PointerImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t hot_x = 0;
    int32_t hot_y = 0;
    std::vector<uint8_t> pixels;
};

// The PipeWire side of a shared display: a stream on the portal's PipeWire connection, its pictures
// handed to `on_picture` on PipeWire's own thread, in BGRX whatever the order the stream uses. Where
// the stream carries the pointer as metadata, its place (in the stream's pixels, with the stream's
// size) goes to `on_pointer` and its picture is drawn into the pictures; a move of the pointer alone
// hands the last picture over again with the pointer in its new place.
class DisplayStream {
public:
    using OnPicture = std::function<void(StreamPicture&)>;
    using OnError = std::function<void(std::string)>;
    using OnPointer = std::function<void(int32_t x, int32_t y, uint32_t width, uint32_t height)>;

    DisplayStream(int fd, uint32_t node, uint32_t fps, OnPicture on_picture, OnError on_error, OnPointer on_pointer = {})
        : m_on_picture(std::move(on_picture))
        , m_on_error(std::move(on_error))
        , m_on_pointer(std::move(on_pointer))
        , m_node(node)
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("screen-cast", nullptr);
        if (!m_loop) {
            close(fd);
            throw core::AppError("Could not start screen capture: PipeWire gave no thread.");
        }
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) < 0) {
            close(fd);
            release();
            throw core::AppError("Could not start screen capture: PipeWire could not be set up.");
        }
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
        if (!m_core) {
            pw_thread_loop_unlock(m_loop);
            release();
            throw core::AppError("Could not start screen capture: the desktop's PipeWire stream cannot be reached.");
        }
        // The stream's node going away is the end of the cast, whatever the session manager makes
        // of the stream that was linked to it.
        m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registry_events = [] {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = [](void* data, uint32_t id) {
                auto* self = static_cast<DisplayStream*>(data);
                if (id == self->m_node)
                    self->m_on_error("The desktop ended the screen cast.");
            };
            return e;
        }();
        pw_registry_add_listener(m_registry, &m_registry_listener, &registry_events, this);
        m_stream = pw_stream_new(m_core, "Tovrenic screen capture",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                "Screen", nullptr));
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
                auto* self = static_cast<DisplayStream*>(data);
                if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
                    self->m_on_error(std::string("The desktop ended the screen cast")
                        + (error ? std::string(" (") + error + ")" : std::string()) + ".");
            };
            e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
                static_cast<DisplayStream*>(data)->param_changed(id, param);
            };
            e.process = [](void* data) { static_cast<DisplayStream*>(data)->process(); };
            return e;
        }();
        pw_stream_add_listener(m_stream, &m_listener, &events, this);

        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle size_default = SPA_RECTANGLE(1920, 1080);
        spa_rectangle size_min = SPA_RECTANGLE(1, 1);
        spa_rectangle size_max = SPA_RECTANGLE(16384, 16384);
        spa_fraction rate_default = SPA_FRACTION(std::max<uint32_t>(fps, 1), 1);
        spa_fraction rate_min = SPA_FRACTION(0, 1);
        spa_fraction rate_max = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format,
            SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
        int connected = pw_stream_connect(m_stream, PW_DIRECTION_INPUT, node,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(m_loop);
        if (connected < 0) {
            release();
            throw core::AppError("Could not start screen capture: the desktop's PipeWire stream refused the connection.");
        }
    }

    ~DisplayStream() { release(); }

    DisplayStream(const DisplayStream&) = delete;
    DisplayStream& operator=(const DisplayStream&) = delete;

private:
    void release()
    {
        if (m_loop)
            pw_thread_loop_stop(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        if (m_registry) {
            spa_hook_remove(&m_registry_listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        }
        if (m_core)
            pw_core_disconnect(m_core);
        if (m_context)
            pw_context_destroy(m_context);
        if (m_loop)
            pw_thread_loop_destroy(m_loop);
        m_stream = nullptr;
        m_registry = nullptr;
        m_core = nullptr;
        m_context = nullptr;
        m_loop = nullptr;
    }

    void param_changed(uint32_t id, const spa_pod* param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info {};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        m_width = info.size.width;
        m_height = info.size.height;
        m_rgb = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[3];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
            SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta,
            SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(pointer_meta_size(64)), int(pointer_meta_size(1)), int(pointer_meta_size(1024)))));
        // A window's stream (GNOME's) draws the window into a larger picture and names its part.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta,
            SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_region)))));
        pw_stream_update_params(m_stream, params, 3);
    }

    void process()
    {
        pw_buffer* buffer = nullptr;
        // Only the newest picture matters: older ones queued meanwhile go straight back.
        while (pw_buffer* next = pw_stream_dequeue_buffer(m_stream)) {
            if (buffer)
                pw_stream_queue_buffer(m_stream, buffer);
            buffer = next;
        }
        if (!buffer)
            return;
        bool moved = read_pointer(*buffer->buffer);
        read_crop(*buffer->buffer);
        bool fresh = convert(*buffer->buffer);
        if (fresh || (moved && m_pointer && !m_picture.pixels.empty())) {
            draw_pointer(fresh);
            if (crop_picture())
                m_on_picture(m_cropped);
            else
                m_on_picture(m_picture);
        }
        pw_stream_queue_buffer(m_stream, buffer);
    }

    // The part of the picture the buffer's metadata names as the one shown, where it names one.
    void read_crop(spa_buffer& buffer)
    {
        auto* crop = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        if (!crop)
            return;
        if (!spa_meta_region_is_valid(crop)) {
            m_crop.reset();
            return;
        }
        m_crop = crop->region;
    }

    // Cuts the named part out of the picture into m_cropped; false when there is no part to cut
    // (none named, or the whole picture).
    bool crop_picture()
    {
        if (!m_crop)
            return false;
        const auto& region = *m_crop;
        int64_t left = std::clamp<int64_t>(region.position.x, 0, m_picture.width);
        int64_t top = std::clamp<int64_t>(region.position.y, 0, m_picture.height);
        int64_t right = std::clamp<int64_t>(left + region.size.width, left, m_picture.width);
        int64_t bottom = std::clamp<int64_t>(top + region.size.height, top, m_picture.height);
        if (right <= left || bottom <= top)
            return false;
        if (left == 0 && top == 0 && right == m_picture.width && bottom == m_picture.height)
            return false;
        m_cropped.width = uint32_t(right - left);
        m_cropped.height = uint32_t(bottom - top);
        m_cropped.pixels.resize(size_t(m_cropped.width) * m_cropped.height * 4);
        for (int64_t y = top; y < bottom; ++y)
            std::memcpy(m_cropped.pixels.data() + size_t(y - top) * m_cropped.width * 4,
                m_picture.pixels.data() + (size_t(y) * m_picture.width + size_t(left)) * 4, size_t(m_cropped.width) * 4);
        return true;
    }

    // Takes the pointer's place and picture from the buffer's metadata; true when it tells any.
    bool read_pointer(spa_buffer& buffer)
    {
        spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
        if (!meta || meta->size < sizeof(spa_meta_cursor))
            return false;
        auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
        if (!spa_meta_cursor_is_valid(cursor))
            return false;
        // A bitmap of format 0 brings no new picture: the last one stays.
        auto* bitmap = cursor->bitmap_offset >= sizeof(spa_meta_cursor)
                && size_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) <= meta->size
            ? SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap)
            : nullptr;
        if (bitmap && bitmap->format != 0) {
            uint32_t w = bitmap->size.width;
            uint32_t h = bitmap->size.height;
            size_t stride = bitmap->stride > 0 ? size_t(bitmap->stride) : size_t(w) * 4;
            size_t start = size_t(cursor->bitmap_offset) + bitmap->offset;
            bool rgb = bitmap->format == SPA_VIDEO_FORMAT_RGBA || bitmap->format == SPA_VIDEO_FORMAT_RGBx;
            bool known = rgb || bitmap->format == SPA_VIDEO_FORMAT_BGRA || bitmap->format == SPA_VIDEO_FORMAT_BGRx;
            if (w == 0 || h == 0 || !known) {
                m_pointer_image = {};
            } else if (bitmap->offset >= sizeof(spa_meta_bitmap) && stride >= size_t(w) * 4
                && start + stride * (h - 1) + size_t(w) * 4 <= meta->size) {
                bool alpha = bitmap->format == SPA_VIDEO_FORMAT_RGBA || bitmap->format == SPA_VIDEO_FORMAT_BGRA;
                m_pointer_image.width = w;
                m_pointer_image.height = h;
                m_pointer_image.pixels.resize(size_t(w) * h * 4);
                const uint8_t* rows = static_cast<const uint8_t*>(meta->data) + start;
                for (uint32_t y = 0; y < h; ++y) {
                    const uint8_t* in = rows + y * stride;
                    uint8_t* out = m_pointer_image.pixels.data() + size_t(y) * w * 4;
                    for (uint32_t x = 0; x < w; ++x, in += 4, out += 4) {
                        out[0] = rgb ? in[2] : in[0];
                        out[1] = in[1];
                        out[2] = rgb ? in[0] : in[2];
                        out[3] = alpha ? in[3] : 0xFF;
                    }
                }
            }
        }
        m_pointer_image.hot_x = cursor->hotspot.x;
        m_pointer_image.hot_y = cursor->hotspot.y;
        m_pointer = std::make_pair(cursor->position.x, cursor->position.y);
        if (m_on_pointer && m_width > 0 && m_height > 0)
            m_on_pointer(cursor->position.x, cursor->position.y, m_width, m_height);
        return true;
    }

    // Draws the pointer's picture where the metadata put it, giving back first what the last drawing
    // covered unless the picture is a new one.
    void draw_pointer(bool fresh)
    {
        auto& pixels = m_picture.pixels;
        if (!fresh) {
            for (const auto& [at, bgrx] : m_beneath)
                std::memcpy(pixels.data() + at, bgrx.data(), 4);
        }
        m_beneath.clear();
        const auto& image = m_pointer_image;
        if (!m_pointer || image.pixels.empty())
            return;
        int64_t left = int64_t(m_pointer->first) - image.hot_x;
        int64_t top = int64_t(m_pointer->second) - image.hot_y;
        for (uint32_t y = 0; y < image.height; ++y) {
            int64_t py = top + y;
            if (py < 0 || py >= int64_t(m_picture.height))
                continue;
            for (uint32_t x = 0; x < image.width; ++x) {
                int64_t px = left + x;
                if (px < 0 || px >= int64_t(m_picture.width))
                    continue;
                const uint8_t* in = image.pixels.data() + (size_t(y) * image.width + x) * 4;
                if (in[3] == 0)
                    continue;
                size_t at = (size_t(py) * m_picture.width + size_t(px)) * 4;
                uint8_t* out = pixels.data() + at;
                m_beneath.push_back({ at, { out[0], out[1], out[2], out[3] } });
                for (int c = 0; c < 3; ++c)
                    out[c] = uint8_t((in[c] * in[3] + out[c] * (255 - in[3]) + 127) / 255);
            }
        }
    }

    bool convert(spa_buffer& buffer)
    {
        if (buffer.n_datas < 1 || m_width == 0 || m_height == 0)
            return false;
        spa_data& data = buffer.datas[0];
        if (!data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return false;
        bool converted = false;
        const uint8_t* bytes = static_cast<const uint8_t*>(data.data);
        void* mapped = nullptr;
        size_t mapped_size = 0;
        if (!bytes && data.type == SPA_DATA_DmaBuf && data.fd >= 0) {
            // A DMA-BUF in linear layout, read through a mapping of its own.
            mapped_size = data.maxsize + data.mapoffset;
            mapped = mmap(nullptr, mapped_size, PROT_READ, MAP_SHARED, int(data.fd), 0);
            if (mapped == MAP_FAILED)
                return false;
            dma_buf_sync sync { DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ };
            ioctl(int(data.fd), DMA_BUF_IOCTL_SYNC, &sync);
            bytes = static_cast<const uint8_t*>(mapped) + data.mapoffset;
        }
        if (bytes) {
            size_t stride = data.chunk->stride > 0 ? size_t(data.chunk->stride) : size_t(m_width) * 4;
            size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
            size_t needed = offset + stride * (m_height - 1) + size_t(m_width) * 4;
            if (stride >= size_t(m_width) * 4 && needed <= data.maxsize) {
                m_picture.width = m_width;
                m_picture.height = m_height;
                m_picture.pixels.resize(size_t(m_width) * m_height * 4);
                for (uint32_t y = 0; y < m_height; ++y) {
                    const uint8_t* in = bytes + offset + y * stride;
                    uint8_t* out = m_picture.pixels.data() + size_t(y) * m_width * 4;
                    for (uint32_t x = 0; x < m_width; ++x, in += 4, out += 4) {
                        out[0] = m_rgb ? in[2] : in[0];
                        out[1] = in[1];
                        out[2] = m_rgb ? in[0] : in[2];
                        out[3] = 0xFF;
                    }
                }
                converted = true;
            }
        }
        if (mapped) {
            dma_buf_sync sync { DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ };
            ioctl(int(data.fd), DMA_BUF_IOCTL_SYNC, &sync);
            munmap(mapped, mapped_size);
        }
        return converted;
    }

    OnPicture m_on_picture;
    OnError m_on_error;
    OnPointer m_on_pointer;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    pw_registry* m_registry = nullptr;
    spa_hook m_listener {};
    spa_hook m_registry_listener {};
    uint32_t m_node = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_rgb = false;
    StreamPicture m_picture;
    // The part of the picture shown, and the picture cut to it.
    std::optional<spa_region> m_crop;
    StreamPicture m_cropped;
    std::optional<std::pair<int32_t, int32_t>> m_pointer;
    PointerImage m_pointer_image;
    // The pixels the pointer's last drawing covered: their place in the picture and what they were.
    std::vector<std::pair<size_t, std::array<uint8_t, 4>>> m_beneath;
};

// The desktop rectangles that a shaped window draws (its bounding shape); none for a window that is
// not shaped, which draws its whole frame. Needs the connection's lock.
std::optional<std::vector<PixelRect>> shape_rects(Display* display, Window root, Window window)
{
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base))
        return std::nullopt;
    Bool bounding = False;
    Bool clip = False;
    int unused = 0;
    unsigned int size = 0;
    if (!XShapeQueryExtents(
            display, window, &bounding, &unused, &unused, &size, &size, &clip, &unused, &unused, &size, &size)
        || !bounding)
        return std::nullopt;
    int left = 0;
    int top = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child))
        return std::nullopt;
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    std::vector<PixelRect> rects;
    for (int i = 0; i < count; ++i) {
        const auto& r = rectangles[i];
        rects.push_back({ left + r.x, top + r.y, left + r.x + int32_t(r.width), top + r.y + int32_t(r.height) });
    }
    if (rectangles)
        XFree(rectangles);
    return rects;
}

// The desktop rectangles where a window with an alpha channel draws anything (alpha above zero),
// read from its picture: row runs, runs alike in consecutive rows joined. None for a window without
// one, which draws every pixel of its frame. Needs the connection's lock.
std::optional<std::vector<PixelRect>> drawn_rects(Display* display, Window root, Window window)
{
    auto frame = x11::top_level_frame(display, window);
    XWindowAttributes attributes;
    if (!frame || !XGetWindowAttributes(display, *frame, &attributes) || attributes.depth != 32
        || attributes.map_state != IsViewable)
        return std::nullopt;
    int left = 0;
    int top = 0;
    Window child = None;
    int border = attributes.border_width;
    if (!XTranslateCoordinates(display, *frame, root, -border, -border, &left, &top, &child))
        return std::nullopt;
    unsigned width = unsigned(attributes.width + 2 * border);
    unsigned height = unsigned(attributes.height + 2 * border);
    Pixmap pixmap = XCompositeNameWindowPixmap(display, *frame);
    XImage* image = pixmap ? XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap) : nullptr;
    if (pixmap)
        XFreePixmap(display, pixmap);
    if (!image)
        return std::nullopt;
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    std::vector<PixelRect> rects;
    std::vector<size_t> open; // rects of the row above, by index
    std::vector<std::pair<int32_t, int32_t>> runs;
    std::vector<std::pair<int32_t, int32_t>> above;
    for (unsigned y = 0; y < height; ++y) {
        runs.clear();
        const auto* row = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
        int32_t start = -1;
        for (unsigned x = 0; x <= width; ++x) {
            bool drawn = false;
            if (x < width)
                drawn = direct ? row[x * 4 + 3] != 0 : (XGetPixel(image, int(x), int(y)) >> 24) != 0;
            if (drawn && start < 0)
                start = int32_t(x);
            if (!drawn && start >= 0) {
                runs.emplace_back(start, int32_t(x));
                start = -1;
            }
        }
        if (runs == above) {
            for (auto index : open)
                rects[index].bottom += 1;
            continue;
        }
        open.clear();
        for (const auto& [x0, x1] : runs) {
            open.push_back(rects.size());
            rects.push_back({ left + x0, top + int32_t(y), left + x1, top + int32_t(y) + 1 });
        }
        above = runs;
    }
    XDestroyImage(image);
    return rects;
}

std::vector<PixelRect> intersections(const std::vector<PixelRect>& a, const std::vector<PixelRect>& b)
{
    std::vector<PixelRect> out;
    for (const auto& r : a) {
        for (const auto& s : b) {
            PixelRect both { std::max(r.left, s.left), std::max(r.top, s.top), std::min(r.right, s.right),
                std::min(r.bottom, s.bottom) };
            if (both.right > both.left && both.bottom > both.top)
                out.push_back(both);
        }
    }
    return out;
}

// The pixels that the program's windows draw on the display, as rectangles: a shaped window's shape
// (the masks' hole stays what the display shows), and of a window with an alpha channel only the
// pixels it draws (its transparent parts show the display); every pixel of the frame of any other.
// A window's picture is read again after a moment, or at once when it moves or changes its size.
class DrawnPixels {
public:
    // The rectangles relative to the shared display, in the stream's pixels; `frames`, when given,
    // gets the whole frames of the windows shown, likewise.
    std::vector<PixelRect> boxes(const std::vector<WindowId>& windows, const MonitorRecord& monitor, uint32_t width,
        uint32_t height, std::vector<PixelRect>* frames = nullptr)
    {
        std::vector<PixelRect> boxes;
        if (monitor.width() <= 0 || monitor.height() <= 0)
            return boxes;
        double sx = double(width) / monitor.width();
        double sy = double(height) / monitor.height();
        auto& server = window_server();
        auto now = std::chrono::steady_clock::now();
        std::unordered_map<WindowId, Drawn> kept;
        for (auto id : windows) {
            auto traits = server.window_traits(id);
            if (!traits.visible || traits.minimized)
                continue;
            auto bounds = server.window_frame_bounds(id);
            if (!bounds)
                continue;
            auto known = m_drawn.find(id);
            Drawn drawn;
            if (known != m_drawn.end() && known->second.bounds == *bounds && now - known->second.read < kFresh)
                drawn = known->second;
            else
                drawn = read(id, *bounds, now);
            auto scaled = [&](const PixelRect& rect) {
                return PixelRect { int32_t((rect.left - monitor.left) * sx), int32_t((rect.top - monitor.top) * sy),
                    int32_t(std::ceil((rect.right - monitor.left) * sx)),
                    int32_t(std::ceil((rect.bottom - monitor.top) * sy)) };
            };
            for (const auto& rect : drawn.rects)
                boxes.push_back(scaled(rect));
            if (frames)
                frames->push_back(scaled(*bounds));
            kept.emplace(id, std::move(drawn));
        }
        m_drawn = std::move(kept);
        return boxes;
    }

private:
    static constexpr std::chrono::milliseconds kFresh { 250 };

    struct Drawn {
        PixelRect bounds;
        std::chrono::steady_clock::time_point read;
        std::vector<PixelRect> rects;
    };

    static Drawn read(WindowId id, const PixelRect& bounds, std::chrono::steady_clock::time_point now)
    {
        Drawn drawn { bounds, now, { bounds } };
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        Display* display = x.display();
        if (!display)
            return drawn;
        if (auto shape = shape_rects(display, x.root(), Window(id)))
            drawn.rects = std::move(*shape);
        // A window that draws nothing yet (a page that has not drawn since it was shown) may have
        // drawn by the time the picture is taken: all of it is painted over until it is read again.
        if (auto opaque = drawn_rects(display, x.root(), Window(id)); opaque && !opaque->empty())
            drawn.rects = intersections(*opaque, drawn.rects);
        return drawn;
    }

    std::unordered_map<WindowId, Drawn> m_drawn;
};

// The windows of this program taken off a Wayland desktop for the moment of one picture. Xwayland
// leaves a shaped-away window on the screen (the shape only limits where it takes input), so the
// windows are unmapped, and mapped again when this ends. A window manager forgets the state of a
// window that is unmapped (GNOME's deletes its _NET_WM_STATE): the state it had (above the other
// windows, left out of the taskbar) is set again before it comes back, as a program sets it before
// it first maps a window.
class UnmappedWindows {
public:
    UnmappedWindows(Display* display, const std::vector<WindowId>& windows)
        : m_display(display)
        , m_state(XInternAtom(display, "_NET_WM_STATE", False))
    {
        for (auto id : windows) {
            auto top = x11::top_level_frame(display, Window(id));
            XWindowAttributes attributes;
            bool known = top
                && std::any_of(m_windows.begin(), m_windows.end(), [&](const Unmapped& w) { return w.top == *top; });
            if (!top || known || !XGetWindowAttributes(display, *top, &attributes)
                || attributes.map_state != IsViewable)
                continue;
            Unmapped unmapped { *top, Window(id), {}, attributes.override_redirect != 0 };
            if (!unmapped.override_redirect)
                unmapped.state = atoms_of(Window(id));
            XUnmapWindow(display, *top);
            m_windows.push_back(std::move(unmapped));
        }
        XSync(display, False);
    }
    ~UnmappedWindows()
    {
        for (const auto& window : m_windows) {
            if (!window.override_redirect) {
                XChangeProperty(m_display, window.client, m_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(window.state.data()), int(window.state.size()));
            }
            XMapWindow(m_display, window.top);
        }
        XSync(m_display, False);
    }
    UnmappedWindows(const UnmappedWindows&) = delete;
    UnmappedWindows& operator=(const UnmappedWindows&) = delete;

    bool any() const { return !m_windows.empty(); }

private:
    struct Unmapped {
        Window top;
        Window client;
        // The window's _NET_WM_STATE (32-bit items of an X property are longs to Xlib).
        std::vector<unsigned long> state;
        bool override_redirect;
    };

    std::vector<unsigned long> atoms_of(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> atoms;
        if (XGetWindowProperty(m_display, window, m_state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
                == Success
            && type == XA_ATOM && format == 32 && data) {
            auto* items = reinterpret_cast<const unsigned long*>(data);
            atoms.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return atoms;
    }

    Display* m_display;
    Atom m_state;
    std::vector<Unmapped> m_windows;
};

// A wlroots desktop sends a new stream its first picture only once the screen changes, when the
// portal has shared a screen before: a still screen gives none. Each call to change() changes it
// without changing what it shows, with a fully transparent one-pixel window of its own that comes and
// goes in the display's corner.
class ScreenChange {
public:
    explicit ScreenChange(const MonitorRecord& monitor)
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        x11::QuietDisplays::shared().add(m_display);
        XVisualInfo wanted {};
        if (!XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &wanted))
            return;
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.colormap = XCreateColormap(m_display, DefaultRootWindow(m_display), wanted.visual, AllocNone);
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        m_colormap = attributes.colormap;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), monitor.left, monitor.top, 1, 1, 0, 32,
            InputOutput, wanted.visual, CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &attributes);
        XSync(m_display, False);
    }
    ~ScreenChange()
    {
        if (!m_display)
            return;
        if (m_window)
            XDestroyWindow(m_display, m_window);
        if (m_colormap)
            XFreeColormap(m_display, m_colormap);
        x11::QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }
    ScreenChange(const ScreenChange&) = delete;
    ScreenChange& operator=(const ScreenChange&) = delete;

    void change()
    {
        if (!m_window)
            return;
        m_shown ? XUnmapWindow(m_display, m_window) : XMapRaised(m_display, m_window);
        m_shown = !m_shown;
        XFlush(m_display);
    }

private:
    Display* m_display;
    Window m_window = 0;
    Colormap m_colormap = 0;
    bool m_shown = false;
};

MonitorRecord monitor_of(const PixelRect& rect)
{
    return monitor_at_point(int32_t((int64_t(rect.left) + rect.right) / 2), int32_t((int64_t(rect.top) + rect.bottom) / 2));
}

// The part of the stream's picture that a crop of the monitor's pixels names, in the stream's pixels.
PixelRect stream_part(const MonitorRecord& monitor, const StreamPicture& picture, const PixelRect& in_monitor)
{
    double sx = monitor.width() > 0 ? double(picture.width) / monitor.width() : 1.0;
    double sy = monitor.height() > 0 ? double(picture.height) / monitor.height() : 1.0;
    PixelRect part { int32_t(std::lround(in_monitor.left * sx)), int32_t(std::lround(in_monitor.top * sy)),
        int32_t(std::lround(in_monitor.right * sx)), int32_t(std::lround(in_monitor.bottom * sy)) };
    part.left = std::clamp(part.left, 0, int32_t(picture.width));
    part.right = std::clamp(part.right, part.left, int32_t(picture.width));
    part.top = std::clamp(part.top, 0, int32_t(picture.height));
    part.bottom = std::clamp(part.bottom, part.top, int32_t(picture.height));
    return part;
}

std::span<const uint8_t> part_pixels(const StreamPicture& picture, const PixelRect& part, size_t& pitch)
{
    pitch = size_t(picture.width) * 4;
    size_t start = size_t(part.top) * pitch + size_t(part.left) * 4;
    return std::span<const uint8_t>(picture.pixels).subspan(std::min(start, picture.pixels.size()));
}

class WaylandFrameCapture final : public FrameCapture {
public:
    // The stream `node` on the PipeWire connection `fd`, which it takes over, and the session that
    // shares it, if any, ended after the stream.
    WaylandFrameCapture(const CaptureTarget& target, PixelSize size, uint32_t fps, std::vector<WindowId> hidden,
        std::unique_ptr<portal::ScreenCastSession> session, int fd, uint32_t node)
        : m_target(target)
        , m_slot(std::make_shared<FrameSlot>(size.width, size.height))
        , m_hidden(std::move(hidden))
        , m_session(std::move(session))
    {
        conceal();
        DisplayStream::OnPointer on_pointer;
        if (m_session && m_session->stream().pointer_metadata) {
            // The stream's pointer is the recording's: Xwayland sees it only over X11 windows.
            on_pointer = [monitor = m_target.monitor](int32_t x, int32_t y, uint32_t width, uint32_t height) {
                double scale = monitor.scale > 0 ? monitor.scale : 1.0;
                StreamPointer::report((monitor.left + double(x) * monitor.width() / width) / scale,
                    (monitor.top + double(y) * monitor.height() / height) / scale);
            };
        }
        m_stream = std::make_unique<DisplayStream>(
            fd, node, fps, [this](StreamPicture& picture) { deliver(picture); },
            [this](std::string error) { m_slot->report_error(std::move(error)); }, on_pointer);
        if (on_pointer) {
            m_reports_pointer = true;
            StreamPointer::begin();
        }
        m_first_picture = std::jthread([this](std::stop_token stop) {
            ScreenChange change(m_target.monitor);
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock lock(mutex);
            while (!m_slot->frame_ready() && !stop.stop_requested()) {
                change.change();
                woken.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
            }
        });
    }

    ~WaylandFrameCapture() override
    {
        m_first_picture = {};
        m_stream.reset();
        if (m_reports_pointer)
            StreamPointer::end();
        m_concealed.reset();
        if (m_display) {
            x11::QuietDisplays::shared().remove(m_display);
            XCloseDisplay(m_display);
        }
    }

    std::shared_ptr<FrameSlot> slot() const override { return m_slot; }
    bool can_hide_windows() const override { return true; }
    void hide_windows(std::vector<WindowId> windows) override
    {
        std::lock_guard lock(m_hidden_mutex);
        m_hidden = std::move(windows);
    }

private:
    void deliver(StreamPicture& picture)
    {
        std::vector<WindowId> hidden;
        {
            std::lock_guard lock(m_hidden_mutex);
            hidden = m_hidden;
        }
        std::vector<PixelRect> frames;
        auto boxes = m_drawn.boxes(hidden, m_target.monitor, picture.width, picture.height, &frames);
        paint_from_memory(picture.pixels, picture.width, picture.height, boxes, m_memory, frames);
        // What lay beneath the program's windows is known from here on: they come back.
        m_concealed.reset();
        PixelRect whole { 0, 0, m_target.monitor.width(), m_target.monitor.height() };
        if (m_target.crop) {
            const auto& crop = *m_target.crop;
            whole = { int32_t(crop.x), int32_t(crop.y), int32_t(crop.x + crop.width), int32_t(crop.y + crop.height) };
        }
        auto part = stream_part(m_target.monitor, picture, whole);
        if (part.right <= part.left || part.bottom <= part.top)
            return;
        size_t pitch = 0;
        auto source = part_pixels(picture, part, pitch);
        m_slot->deliver([&](std::span<uint8_t> frame) {
            auto result = scale_bgra_nearest(source, pitch, uint32_t(part.right - part.left),
                uint32_t(part.bottom - part.top), frame, m_slot->width(), m_slot->height());
            if (result.data() != frame.data() && result.size() == frame.size())
                std::memcpy(frame.data(), result.data(), frame.size());
        });
    }

    // The program's windows are painted over with what the display showed beneath them, which the
    // stream has not shown yet when it starts: they are taken off the screen until the first picture
    // of a desktop's stream (one that shares the screen, not any other video).
    void conceal()
    {
        if (m_hidden.empty() || !m_session)
            return;
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        x11::QuietDisplays::shared().add(m_display);
        m_concealed = std::make_unique<UnmappedWindows>(m_display, m_hidden);
        if (!m_concealed->any())
            m_concealed.reset();
    }

    CaptureTarget m_target;
    std::shared_ptr<FrameSlot> m_slot;
    std::mutex m_hidden_mutex;
    std::vector<WindowId> m_hidden;
    DrawnPixels m_drawn;
    std::vector<uint8_t> m_memory;
    // Used by the constructor, then by the stream's thread only (its first picture ends it).
    Display* m_display = nullptr;
    std::unique_ptr<UnmappedWindows> m_concealed;
    std::unique_ptr<portal::ScreenCastSession> m_session;
    bool m_reports_pointer = false;
    std::unique_ptr<DisplayStream> m_stream;
    std::jthread m_first_picture;
};

// A screen cast for pictures: the portal's session, its PipeWire stream, and the newest picture it
// gave with the count of pictures so far.
class PictureCast {
public:
    explicit PictureCast(const portal::ShareRequest& request)
        : m_session(std::make_unique<portal::ScreenCastSession>(request))
    {
        m_stream = std::make_unique<DisplayStream>(
            m_session->open_pipewire_remote(), m_session->stream().node, 30,
            [this](StreamPicture& picture) {
                {
                    std::lock_guard lock(m_mutex);
                    std::swap(m_latest.pixels, picture.pixels);
                    m_latest.width = picture.width;
                    m_latest.height = picture.height;
                    ++m_pictures;
                }
                m_arrived.notify_all();
            },
            [this](std::string) {
                {
                    std::lock_guard lock(m_mutex);
                    m_ended = true;
                }
                m_arrived.notify_all();
            });
    }

    ~PictureCast()
    {
        m_stream.reset();
        m_session.reset();
    }

    PictureCast(const PictureCast&) = delete;
    PictureCast& operator=(const PictureCast&) = delete;

    uint64_t pictures()
    {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }

    // The stream stopped, or the desktop closed the session. Not on two threads at once.
    bool ended()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return true;
        }
        return m_session->closed();
    }

    // The newest picture once more than `after` have come; none when the stream ends first or
    // gives none within `limit`. `waiting` runs every 50 ms of the wait.
    std::optional<StreamPicture> picture_after(
        uint64_t after, std::chrono::milliseconds limit, const std::function<void()>& waiting = {})
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_arrived.wait_for(lock, 50ms, [&] { return m_pictures > after || m_ended; })) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            if (waiting)
                waiting();
        }
        if (m_pictures <= after)
            return std::nullopt;
        return m_latest;
    }

private:
    std::unique_ptr<portal::ScreenCastSession> m_session;
    std::unique_ptr<DisplayStream> m_stream;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    StreamPicture m_latest;
    uint64_t m_pictures = 0;
    bool m_ended = false;
};

portal::ShareRequest display_picture_request(const MonitorRecord& monitor, const std::vector<MonitorRecord>& displays)
{
    portal::ShareRequest request;
    request.monitor = monitor;
    request.displays = displays;
    request.purpose = portal::SharePurpose::Picture;
    request.tokens = portal::restore_token_file();
    return request;
}

// One display's screen cast for pictures, kept for the next screenshots of that display.
class SharedDisplay : public PictureCast {
public:
    SharedDisplay(const MonitorRecord& monitor, std::vector<MonitorRecord> displays)
        : PictureCast(display_picture_request(monitor, displays))
        , m_monitor(monitor)
        , m_displays(std::move(displays))
    {
    }

    const MonitorRecord& monitor() const { return m_monitor; }
    const std::vector<MonitorRecord>& displays() const { return m_displays; }

    // A wlroots desktop sends a picture only when the screen changes: it is changed meanwhile
    // without changing what it shows.
    std::optional<StreamPicture> picture_after(uint64_t after, std::chrono::milliseconds limit)
    {
        ScreenChange change(m_monitor);
        return PictureCast::picture_after(after, limit, [&] { change.change(); });
    }

private:
    MonitorRecord m_monitor;
    std::vector<MonitorRecord> m_displays;
};

bool same_displays(const std::vector<MonitorRecord>& a, const std::vector<MonitorRecord>& b)
{
    return std::ranges::equal(a, b, [](const MonitorRecord& x, const MonitorRecord& y) {
        return x.id == y.id && portal::display_key(x) == portal::display_key(y) && x.scale == y.scale;
    });
}

// How long a screenshot's screen cast stays open after it, for the next screenshot of that display
// to ask nothing and start at once. The desktop shows that the screen is shared for as long.
constexpr auto kKeptFor = std::chrono::seconds(60);

// The screen casts kept for screenshots, one per display. One ends when it has not been used for
// kKeptFor, when the desktop ends it (the session's Closed signal, or its stream stopping), when
// the displays change, and when the program quits. Its thread `screen-casts` watches them while any
// is kept.
class KeptShares {
public:
    static KeptShares& shared()
    {
        // Never destroyed: the program's end closes the casts through close_all() first.
        static auto* kept = new KeptShares;
        return *kept;
    }

    // The display's kept cast, or a new one; `fresh` tells which.
    std::shared_ptr<SharedDisplay> take(const MonitorRecord& monitor, bool& fresh)
    {
        std::lock_guard starting(m_start_mutex);
        auto displays = display_server().monitors();
        std::vector<std::shared_ptr<SharedDisplay>> gone;
        {
            std::lock_guard lock(m_mutex);
            gone = sort_out(displays);
            for (auto& kept : m_kept) {
                if (portal::display_key(kept.share->monitor()) == portal::display_key(monitor)) {
                    fresh = false;
                    return kept.share;
                }
            }
        }
        gone.clear();
        auto share = std::make_shared<SharedDisplay>(monitor, displays);
        fresh = true;
        std::lock_guard lock(m_mutex);
        m_kept.push_back({ share, std::chrono::steady_clock::now() });
        if (!m_watching) {
            m_watching = true;
            m_watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
        }
        return share;
    }

    // The screenshot that used the cast is done: it is kept from now on.
    void used(const std::shared_ptr<SharedDisplay>& share)
    {
        std::lock_guard lock(m_mutex);
        for (auto& kept : m_kept) {
            if (kept.share == share)
                kept.last_use = std::chrono::steady_clock::now();
        }
    }

    // A cast that gave no picture: the next screenshot starts a new one.
    void forget(const std::shared_ptr<SharedDisplay>& share)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_kept, [&](const Kept& kept) { return kept.share == share; });
    }

    void close_all()
    {
        std::vector<Kept> gone;
        std::jthread watcher;
        {
            std::lock_guard lock(m_mutex);
            gone.swap(m_kept);
            watcher = std::move(m_watcher);
            m_watching = false;
        }
        watcher = {};
    }

private:
    struct Kept {
        std::shared_ptr<SharedDisplay> share;
        std::chrono::steady_clock::time_point last_use;
    };

    // Takes out the casts that are to end; the caller holds m_mutex and ends them after letting it go.
    std::vector<std::shared_ptr<SharedDisplay>> sort_out(const std::vector<MonitorRecord>& displays)
    {
        std::vector<std::shared_ptr<SharedDisplay>> gone;
        auto now = std::chrono::steady_clock::now();
        std::erase_if(m_kept, [&](Kept& kept) {
            bool idle = kept.share.use_count() == 1 && now - kept.last_use > kKeptFor;
            if (!idle && same_displays(kept.share->displays(), displays) && !kept.share->ended())
                return false;
            gone.push_back(std::move(kept.share));
            return true;
        });
        return gone;
    }

    void watch(std::stop_token stop)
    {
        core::set_current_thread_name("screen-casts");
        std::mutex sleep_mutex;
        std::condition_variable_any woken;
        for (;;) {
            {
                std::unique_lock sleeping(sleep_mutex);
                woken.wait_for(sleeping, stop, std::chrono::seconds(1), [] { return false; });
                if (stop.stop_requested())
                    return;
            }
            auto displays = display_server().monitors();
            std::vector<std::shared_ptr<SharedDisplay>> gone;
            {
                std::lock_guard lock(m_mutex);
                if (stop.stop_requested())
                    return;
                gone = sort_out(displays);
                if (m_kept.empty()) {
                    // The next cast starts a new watcher; this one's jthread is joined then.
                    m_watching = false;
                    return;
                }
            }
        }
    }

    std::mutex m_start_mutex;
    std::mutex m_mutex;
    std::vector<Kept> m_kept;
    bool m_watching = false;
    std::jthread m_watcher;
};

class WaylandRectangleReader final : public ScreenReader {
public:
    explicit WaylandRectangleReader(const ScreenReadTarget& target)
        : m_target(target)
        , m_monitor(monitor_of(target.rect))
    {
        if (!m_target.single_frame) {
            m_share = std::make_shared<SharedDisplay>(m_monitor, display_server().monitors());
            return;
        }
        if (!m_target.hidden.empty())
            conceal();
        take_kept();
    }

    ~WaylandRectangleReader() override
    {
        if (m_kept)
            KeptShares::shared().used(m_share);
        m_share.reset();
        m_concealed.reset();
        if (m_display) {
            x11::QuietDisplays::shared().remove(m_display);
            XCloseDisplay(m_display);
        }
    }

    std::optional<RgbaImage> read() override
    {
        using namespace std::chrono_literals;
        // The first picture of a stream comes once the desktop has drawn the display; a stream that
        // gives none in this long is not coming. A kept one that stops or falls silent is replaced.
        auto picture = m_share->picture_after(m_after, m_fresh ? 10000ms : 3000ms);
        if (!picture && !m_fresh) {
            KeptShares::shared().forget(m_share);
            take_kept();
            picture = m_share->picture_after(m_after, 10000ms);
        }
        if (!picture)
            return std::nullopt;
        if (m_concealed) {
            // One picture: the windows taken off the screen come back once it is read.
            m_concealed.reset();
            XFlush(m_display);
        }
        std::vector<WindowId> hidden = m_target.follow_own_windows ? own_windows() : m_target.hidden;
        if (!m_target.single_frame || !m_concealed_once) {
            std::vector<PixelRect> frames;
            auto boxes = m_drawn.boxes(hidden, m_monitor, picture->width, picture->height, &frames);
            paint_from_memory(picture->pixels, picture->width, picture->height, boxes, m_memory, frames);
        }
        PixelRect in_monitor { m_target.rect.left - m_monitor.left, m_target.rect.top - m_monitor.top,
            m_target.rect.right - m_monitor.left, m_target.rect.bottom - m_monitor.top };
        auto part = stream_part(m_monitor, *picture, in_monitor);
        RgbaImage image;
        image.width = uint32_t(std::max(0, m_target.rect.right - m_target.rect.left));
        image.height = uint32_t(std::max(0, m_target.rect.bottom - m_target.rect.top));
        if (image.width == 0 || image.height == 0)
            return std::nullopt;
        std::vector<uint8_t> bgra(size_t(image.width) * image.height * 4);
        if (part.right > part.left && part.bottom > part.top) {
            size_t pitch = 0;
            auto source = part_pixels(*picture, part, pitch);
            auto result = scale_bgra_nearest(source, pitch, uint32_t(part.right - part.left),
                uint32_t(part.bottom - part.top), bgra, image.width, image.height);
            if (result.data() != bgra.data() && result.size() == bgra.size())
                std::memcpy(bgra.data(), result.data(), bgra.size());
        }
        image.pixels.resize(bgra.size());
        for (size_t i = 0; i < bgra.size(); i += 4) {
            image.pixels[i] = bgra[i + 2];
            image.pixels[i + 1] = bgra[i + 1];
            image.pixels[i + 2] = bgra[i];
            image.pixels[i + 3] = 0xFF;
        }
        return image;
    }

private:
    // Takes the hidden windows off the screen before the picture, so that it shows what lies
    // beneath them.
    void conceal()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        x11::QuietDisplays::shared().add(m_display);
        m_concealed = std::make_unique<UnmappedWindows>(m_display, m_target.hidden);
        m_concealed_once = m_concealed->any();
    }

    // The display's kept cast. A new one's first picture is taken after the windows went off the
    // screen; a kept one may have a picture on its way from before: the second one from now was
    // drawn after.
    void take_kept()
    {
        m_kept = true;
        m_share = KeptShares::shared().take(m_monitor, m_fresh);
        m_after = m_fresh ? 0 : m_share->pictures() + 1;
    }

    ScreenReadTarget m_target;
    MonitorRecord m_monitor;
    Display* m_display = nullptr;
    std::unique_ptr<UnmappedWindows> m_concealed;
    bool m_concealed_once = false;
    bool m_kept = false;
    bool m_fresh = true;
    uint64_t m_after = 0;
    std::shared_ptr<SharedDisplay> m_share;
    DrawnPixels m_drawn;
    std::vector<uint8_t> m_memory;
};

// How long a window's stream may take for its first picture, which tells the window's size.
constexpr auto kFirstWindowPicture = std::chrono::seconds(10);

// Scales a BGRX picture into a frame of another size, keeping its proportions: the rest of the
// frame is black. A picture of the frame's size is copied as it is.
void fit_into(const StreamPicture& picture, std::span<uint8_t> frame, uint32_t width, uint32_t height)
{
    if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0)
        return;
    size_t pitch = size_t(picture.width) * 4;
    if (picture.width == width && picture.height == height) {
        std::memcpy(frame.data(), picture.pixels.data(), std::min(frame.size(), picture.pixels.size()));
        return;
    }
    double scale = std::min(double(width) / picture.width, double(height) / picture.height);
    auto w = std::clamp<uint32_t>(uint32_t(std::lround(picture.width * scale)), 1, width);
    auto h = std::clamp<uint32_t>(uint32_t(std::lround(picture.height * scale)), 1, height);
    std::vector<uint8_t> scaled(size_t(w) * h * 4);
    auto result = scale_bgra_nearest(picture.pixels, pitch, picture.width, picture.height, scaled, w, h);
    for (size_t at = 0; at + 3 < frame.size(); at += 4) {
        frame[at] = 0;
        frame[at + 1] = 0;
        frame[at + 2] = 0;
        frame[at + 3] = 0xFF;
    }
    uint32_t left = (width - w) / 2;
    uint32_t top = (height - h) / 2;
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(frame.data() + (size_t(top + y) * width + left) * 4, result.data() + size_t(y) * w * 4, size_t(w) * 4);
}

// A recording of one window the desktop's dialog chose. Its frames have the size of the window's
// first picture; a window that changes its size later is scaled into that size, keeping its
// proportions, the rest black. The program's windows cannot be in another program's window.
class WaylandWindowCapture final : public FrameCapture {
public:
    WaylandWindowCapture(std::unique_ptr<portal::ScreenCastSession> session, uint32_t fps)
        : m_session(std::move(session))
    {
        m_stream = std::make_unique<DisplayStream>(
            m_session->open_pipewire_remote(), m_session->stream().node, fps,
            [this](StreamPicture& picture) { deliver(picture); }, [this](std::string error) { failed(std::move(error)); });
        std::unique_lock lock(m_mutex);
        if (!m_sized.wait_for(lock, kFirstWindowPicture, [this] { return m_first.width > 0 || m_first_error; }))
            throw core::AppError("The desktop shared the window but sent no picture of it, so nothing can be recorded.");
        if (m_first.width == 0)
            throw core::AppError("Screen capture could not read the window: " + *m_first_error);
        m_slot = std::make_shared<FrameSlot>(even_pixels(m_first.width), even_pixels(m_first.height));
        fill(m_first);
        m_first = {};
    }

    ~WaylandWindowCapture() override { m_stream.reset(); }

    std::shared_ptr<FrameSlot> slot() const override { return m_slot; }
    bool can_hide_windows() const override { return false; }
    void hide_windows(std::vector<WindowId>) override {}

private:
    void deliver(StreamPicture& picture)
    {
        std::shared_ptr<FrameSlot> slot;
        {
            std::lock_guard lock(m_mutex);
            if (!m_slot) {
                m_first = picture;
                m_sized.notify_all();
                return;
            }
            slot = m_slot;
        }
        fill(picture, slot.get());
    }

    void fill(const StreamPicture& picture, FrameSlot* slot = nullptr)
    {
        slot = slot ? slot : m_slot.get();
        slot->deliver([&](std::span<uint8_t> frame) { fit_into(picture, frame, slot->width(), slot->height()); });
    }

    void failed(std::string error)
    {
        std::lock_guard lock(m_mutex);
        if (m_slot) {
            m_slot->report_error(std::move(error));
            return;
        }
        m_first_error = std::move(error);
        m_sized.notify_all();
    }

    std::unique_ptr<portal::ScreenCastSession> m_session;
    std::mutex m_mutex;
    std::condition_variable m_sized;
    StreamPicture m_first;
    std::optional<std::string> m_first_error;
    std::shared_ptr<FrameSlot> m_slot;
    std::unique_ptr<DisplayStream> m_stream;
};

portal::ShareRequest window_picture_request()
{
    portal::ShareRequest request;
    request.source = portal::ShareSource::Window;
    request.purpose = portal::SharePurpose::Picture;
    request.tokens = portal::restore_token_file();
    return request;
}

// Pictures of one window the desktop's dialog chose, each at the window's size as the stream gives it.
class WaylandWindowReader final : public ScreenReader {
public:
    WaylandWindowReader()
        : m_cast(window_picture_request())
    {
    }

    std::optional<RgbaImage> read() override
    {
        auto picture = m_cast.picture_after(0, kFirstWindowPicture);
        if (!picture || picture->width == 0)
            return std::nullopt;
        RgbaImage image;
        image.width = picture->width;
        image.height = picture->height;
        image.pixels.resize(picture->pixels.size());
        for (size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
            image.pixels[i] = picture->pixels[i + 2];
            image.pixels[i + 1] = picture->pixels[i + 1];
            image.pixels[i + 2] = picture->pixels[i];
            image.pixels[i + 3] = 0xFF;
        }
        return image;
    }

private:
    PictureCast m_cast;
};

}

void close_kept_screen_casts()
{
    KeptShares::shared().close_all();
}

void paint_from_memory(std::span<uint8_t> picture, uint32_t width, uint32_t height, const std::vector<PixelRect>& boxes,
    std::vector<uint8_t>& memory, const std::vector<PixelRect>& kept)
{
    size_t size = size_t(width) * height * 4;
    if (picture.size() < size)
        return;
    bool remembered = memory.size() == size;
    auto clamped = [&](const PixelRect& box) {
        int32_t left = std::clamp(box.left, 0, int32_t(width));
        int32_t top = std::clamp(box.top, 0, int32_t(height));
        return PixelRect { left, top, std::clamp(box.right, left, int32_t(width)),
            std::clamp(box.bottom, top, int32_t(height)) };
    };
    for (const auto& box : boxes) {
        auto [left, top, right, bottom] = clamped(box);
        for (int32_t y = top; y < bottom; ++y) {
            size_t at = (size_t(y) * width + size_t(left)) * 4;
            size_t length = size_t(right - left) * 4;
            if (remembered) {
                std::memcpy(picture.data() + at, memory.data() + at, length);
            } else {
                for (size_t i = 0; i < length; i += 4) {
                    picture[at + i] = 0;
                    picture[at + i + 1] = 0;
                    picture[at + i + 2] = 0;
                    picture[at + i + 3] = 0xFF;
                }
            }
        }
    }
    if (!remembered) {
        memory.assign(picture.begin(), picture.begin() + std::ptrdiff_t(size));
        return;
    }
    // The memory takes the picture row by row, leaving out the kept rectangles.
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t y = 0; y < int32_t(height); ++y) {
        spans.clear();
        for (const auto& box : kept) {
            auto [left, top, right, bottom] = clamped(box);
            if (y >= top && y < bottom && right > left)
                spans.emplace_back(left, right);
        }
        std::sort(spans.begin(), spans.end());
        size_t row = size_t(y) * width * 4;
        int32_t x = 0;
        for (const auto& [left, right] : spans) {
            if (left > x)
                std::memcpy(
                    memory.data() + row + size_t(x) * 4, picture.data() + row + size_t(x) * 4, size_t(left - x) * 4);
            x = std::max(x, right);
        }
        if (x < int32_t(width))
            std::memcpy(memory.data() + row + size_t(x) * 4, picture.data() + row + size_t(x) * 4,
                size_t(int32_t(width) - x) * 4);
    }
}

std::unique_ptr<FrameCapture> start_frame_capture(const CaptureTarget& target, PixelSize size, uint32_t fps,
    bool with_pointer, std::vector<WindowId> hidden, const DialogWait& wait)
{
    portal::ShareRequest request;
    bool window = target.kind == CaptureTarget::Kind::Window;
    request.source = window ? portal::ShareSource::Window : portal::ShareSource::Display;
    request.monitor = target.monitor;
    request.displays = display_server().monitors();
    request.with_pointer = with_pointer;
    request.tokens = portal::restore_token_file();
    request.dialog_open = wait.dialog_open;
    request.stop = wait.stop;
    auto session = std::make_unique<portal::ScreenCastSession>(request);
    if (window)
        return std::make_unique<WaylandWindowCapture>(std::move(session), fps);
    int fd = session->open_pipewire_remote();
    uint32_t node = session->stream().node;
    return std::make_unique<WaylandFrameCapture>(target, size, fps, std::move(hidden), std::move(session), fd, node);
}

std::unique_ptr<FrameCapture> capture_pipewire_stream(
    int pipewire_fd, uint32_t node, const CaptureTarget& target, PixelSize size, uint32_t fps, std::vector<WindowId> hidden)
{
    return std::make_unique<WaylandFrameCapture>(target, size, fps, std::move(hidden), nullptr, pipewire_fd, node);
}

std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target)
{
    if (target.kind == ScreenReadTarget::Kind::Window)
        return std::make_unique<WaylandWindowReader>();
    return std::make_unique<WaylandRectangleReader>(target);
}

}
