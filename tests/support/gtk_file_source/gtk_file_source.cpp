// A file manager's side of a drag, for the desktop tests of dropping files on the program.
//
//   tovrenic_gtk_file_source <positions file> <file>...
//
// Shows a window "Files to drag" at the top left of the screen whose one area drags the given
// files the way file managers do over XDND: as a text/uri-list of file addresses (also offered as
// GNOME's copied-files list and as plain text). Once the window is on the screen it writes the
// screen centre of that area, "source x y", to the positions file (through a sibling renamed into
// place); when a drag ends it appends "ended" and whether the drop was taken.

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Source {
    std::string positions;
    std::vector<std::string> uris;
    GtkWidget* area { nullptr };
    bool written { false };
};

enum Target : guint { kUriList, kGnomeFiles, kText };

void write_positions(Source& source, const std::string& extra)
{
    std::string temporary = source.positions + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(source.area), &x, &y);
        GtkAllocation box;
        gtk_widget_get_allocation(source.area, &box);
        out << "source " << x + box.x + box.width / 2 << ' ' << y + box.y + box.height / 2 << '\n' << extra;
    }
    std::rename(temporary.c_str(), source.positions.c_str());
}

gboolean on_drawn(GtkWidget*, cairo_t*, gpointer data)
{
    auto& source = *static_cast<Source*>(data);
    if (!source.written) {
        source.written = true;
        write_positions(source, "");
    }
    return FALSE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info, guint, gpointer data)
{
    auto& source = *static_cast<Source*>(data);
    std::vector<const gchar*> uris;
    std::string lines;
    for (const auto& uri : source.uris) {
        uris.push_back(uri.c_str());
        lines += uri + "\n";
    }
    uris.push_back(nullptr);
    if (info == kUriList) {
        gtk_selection_data_set_uris(selection, const_cast<gchar**>(uris.data()));
    } else if (info == kGnomeFiles) {
        std::string copied = "copy\n" + lines;
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
            reinterpret_cast<const guchar*>(copied.data()), static_cast<gint>(copied.size()));
    } else {
        gtk_selection_data_set_text(selection, lines.c_str(), static_cast<gint>(lines.size()));
    }
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data)
{
    auto& source = *static_cast<Source*>(data);
    bool taken = gdk_drag_drop_succeeded(context);
    write_positions(source, std::string("ended ") + (taken ? "taken" : "refused") + "\n");
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tovrenic_gtk_file_source <positions file> <file>...\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Source source;
    source.positions = argv[1];
    for (int i = 2; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) {
            std::fprintf(stderr, "not an absolute file name: %s\n", argv[i]);
            return 2;
        }
        source.uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Files to drag");
    gtk_window_set_default_size(GTK_WINDOW(window), 220, 160);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    source.area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source.area), gtk_label_new("Drag these files"));
    gtk_container_add(GTK_CONTAINER(window), source.area);
    GtkTargetEntry targets[] = {
        { const_cast<gchar*>("text/uri-list"), 0, kUriList },
        { const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeFiles },
        { const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText },
    };
    gtk_drag_source_set(source.area, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);
    g_signal_connect(source.area, "drag-data-get", G_CALLBACK(on_drag_data_get), &source);
    g_signal_connect(source.area, "drag-end", G_CALLBACK(on_drag_end), &source);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_drawn), &source);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
