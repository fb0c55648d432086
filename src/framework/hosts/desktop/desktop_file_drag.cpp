#include "framework/hosts/desktop/desktop_file_drag.h"

#include "framework/hosts/desktop/desktop_state.h"

#include <cstdio>

namespace tovrenic::framework {

namespace {

// What one drag keeps alive until GTK says it is over.
struct DragSource {
    GtkWidget* widget { nullptr };
    GdkDragContext* context { nullptr };
    std::string uri;
    gulong data_handler { 0 };
    gulong end_handler { 0 };
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* source = static_cast<DragSource*>(user);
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
    g_signal_handler_disconnect(widget, source->data_handler);
    g_signal_handler_disconnect(widget, source->end_handler);
    g_object_unref(source->widget);
    delete source;
}

GdkPixbuf* pixbuf_from_png(const std::string& png)
{
    auto* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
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

class GtkFileDrag : public FileDrag {
public:
    explicit GtkFileDrag(DesktopHost::State& state)
        : m_state(state)
    {
    }

    void begin_drag(FileDragRequest request) override
    {
        m_state.on_main_wait([&] { start(request); });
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

        auto* source = new DragSource { GTK_WIDGET(g_object_ref(widget)), nullptr, std::move(uri) };
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        source->context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, x, y);
        gtk_target_list_unref(targets);
        if (!source->context) {
            std::fprintf(stderr, "tovrenic: the desktop refused to start a file drag\n");
            g_object_unref(source->widget);
            delete source;
            return;
        }
        source->data_handler = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), source);
        source->end_handler = g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), source);
        if (auto* icon = pixbuf_from_png(request.png_image)) {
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

}
