/*
 * Carries files across the window border in both directions. Outgoing drags start on the main
 * thread from a window's toplevel, and a heap-allocated record serves the later GTK callbacks
 * until the drag ends and frees it. Incoming drags are only observed: signal handlers on the web
 * view store the dropped paths in a record attached to that view, and a later call takes them out
 * by window label. That record exists only after the view has been registered for watching, so
 * lookups can return null.
 */
#include "framework/hosts/desktop/desktop_file_drag.h"

#include "framework/hosts/desktop/desktop_state.h"

#include <cstdio>
#include <utility>

namespace tovrenic::framework {

namespace {

// What one drag keeps alive until GTK says it is over.
struct DragSource {
    GtkWidget* widget { nullptr };
    // Compared by address to recognise this drag's signals; no reference is taken.
    GdkDragContext* context { nullptr };
    std::string uri;
    gulong data_handler { 0 };
    gulong end_handler { 0 };
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* source = static_cast<DragSource*>(user);
    // The signal belongs to the widget, not to one drag, so a different context means another
    // drag's data is being asked for.
    if (context != source->context)
        return;
    gchar* uris[] = { source->uri.data(), nullptr };
    gtk_selection_data_set_uris(data, uris);
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user)
{
    auto* source = static_cast<DragSource*>(user);
    if (context != source->context)
        return;
    // Both handlers carry the record as user data, so they are disconnected before it is deleted;
    // otherwise the next drag from this widget would reach freed memory.
    g_signal_handler_disconnect(widget, source->data_handler);
    g_signal_handler_disconnect(widget, source->end_handler);
    g_object_unref(source->widget);
    delete source;
}

// Returns a reference the caller must release, or null when the bytes do not decode as PNG.
GdkPixbuf* pixbuf_from_png(const std::string& png)
{
    auto* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
        // released.
        if (pixbuf)
            g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

std::string file_uri(const std::filesystem::path& file)
{
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string text(uri);
    g_free(uri);
    return text;
}

constexpr const char* kDroppedKey = "tovrenic-dropped-files";

// The files of one drag over a view, and the drag they came with.
struct DroppedFiles {
    GdkDragContext* context { nullptr };
    std::vector<std::filesystem::path> files;
};

DroppedFiles* dropped_of(GtkWidget* view)
{
    return static_cast<DroppedFiles*>(g_object_get_data(G_OBJECT(view), kDroppedKey));
}

// Runs before the engine's own handler: a new drag forgets the files of the one before.
gboolean on_drop_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint, gpointer)
{
    auto* dropped = dropped_of(view);
    if (dropped && dropped->context != context) {
        dropped->context = context;
        dropped->files.clear();
    }
    return FALSE;
}

void on_drop_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer)
{
    auto* dropped = dropped_of(view);
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    if (!dropped || !uris)
        return;
    dropped->context = context;
    // Clearing first makes a repeated delivery replace the list instead of doubling it.
    dropped->files.clear();
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
        if (file)
            dropped->files.emplace_back(file);
        g_free(file);
    }
    g_strfreev(uris);
}

class GtkFileDrag : public FileDrag {
public:
    explicit GtkFileDrag(DesktopHost::State& state)
        : m_state(state)
    {
    }

    void begin_drag(FileDragRequest request) override
    {
        // The lambda borrows the request by reference, so this call has to last until start() has
        // run.
        m_state.on_main_wait([&] { start(request); });
    }

    std::vector<std::filesystem::path> take_dropped_files(const std::string& window_label) override
    {
        return m_state.on_main_wait([&]() -> std::vector<std::filesystem::path> {
            auto* native = m_state.find(window_label);
            auto* dropped = native && native->view ? dropped_of(GTK_WIDGET(native->view)) : nullptr;
            if (!dropped)
                return {};
            dropped->context = nullptr;
            // Moves the list out, so a second call returns nothing until another drop arrives.
            return std::exchange(dropped->files, {});
        });
    }

private:
    void start(const FileDragRequest& request)
    {
        auto* native = m_state.find(request.window_label);
        auto uri = file_uri(request.file);
        if (!native || !native->window || uri.empty())
            return;
        GtkWidget* widget = native->window;
        GdkWindow* surface = gtk_widget_get_window(widget);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!surface || !pointer)
            return;
        int x = 0;
        int y = 0;
        gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);

        // The extra widget reference keeps the window object alive until on_drag_end releases it.
        auto* source = new DragSource { GTK_WIDGET(g_object_ref(widget)), nullptr, std::move(uri) };
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        source->context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, x, y);
        gtk_target_list_unref(targets);
        // Without a context no handlers get connected and on_drag_end would never run, so the
        // record is freed here.
        if (!source->context) {
            std::fprintf(stderr, "tovrenic: the desktop refused to start a file drag\n");
            g_object_unref(source->widget);
            delete source;
            return;
        }
        // Connected only once the context is stored, because both callbacks compare against it.
        source->data_handler = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), source);
        source->end_handler = g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), source);
        if (auto* icon = pixbuf_from_png(request.png_image)) {
            // Puts the hot spot at the icon's centre: a 64 by 48 image gets (32, 24).
            gtk_drag_set_icon_pixbuf(
                source->context, icon, gdk_pixbuf_get_width(icon) / 2, gdk_pixbuf_get_height(icon) / 2);
            g_object_unref(icon);
        }
    }

    DesktopHost::State& m_state;
};

}

std::unique_ptr<FileDrag> make_gtk_file_drag(DesktopHost::State& state)
{
    return std::make_unique<GtkFileDrag>(state);
}

void watch_file_drops(WebKitWebView* view)
{
    // The destroy callback ties the record's life to the view, so nothing else deletes it.
    g_object_set_data_full(G_OBJECT(view), kDroppedKey, new DroppedFiles,
        [](gpointer dropped) { delete static_cast<DroppedFiles*>(dropped); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drop_motion), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drop_data), nullptr);
}

}
