// A program of another process for the desktop tests of scrolling capture: an undecorated window
// "Numbered lines" whose text view shows "Line 001" to "Line <count>", black on white, one line
// under the other, in a large monospaced font, to be scrolled and read back.
//
//   tovrenic_gtk_numbered_text <x> <y> <width> <height> <count>
//
// Once the text view has been drawn on the screen it prints "ready <x> <y> <width> <height>", the
// text view's visible box on the screen, on standard output.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkWidget* g_view = nullptr;
bool g_reported = false;

gboolean report_box(gpointer)
{
    GtkWidget* top = gtk_widget_get_toplevel(g_view);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    GtkWidget* scroller = gtk_widget_get_parent(g_view);
    int wx = 0;
    int wy = 0;
    gtk_widget_translate_coordinates(scroller, top, 0, 0, &wx, &wy);
    GtkAllocation allocation;
    gtk_widget_get_allocation(scroller, &allocation);
    std::printf("ready %d %d %d %d\n", x + wx, y + wy, allocation.width, allocation.height);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean drawn(GtkWidget*, cairo_t*, gpointer)
{
    if (!g_reported) {
        g_reported = true;
        // The server shows the first frame a moment after it was drawn.
        g_timeout_add(300, report_box, nullptr);
    }
    return FALSE;
}

}

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <x> <y> <width> <height> <count>\n", argv[0]);
        return 2;
    }
    int x = std::atoi(argv[1]);
    int y = std::atoi(argv[2]);
    int width = std::atoi(argv[3]);
    int height = std::atoi(argv[4]);
    int count = std::atoi(argv[5]);
    gtk_init(nullptr, nullptr);
    // Each wheel notch moves the text at once, with no animation between two frames, and the text
    // is smoothed in shades of grey only: every pixel of the view is grey.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, "gtk-xft-antialias", 1, "gtk-xft-rgba",
        "none", nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Numbered lines");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);

    g_view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(g_view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(g_view), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(g_view), 40);
    gtk_text_view_set_pixels_below_lines(GTK_TEXT_VIEW(g_view), 8);
    // Room above the first line and below the last, so that both lie inside an area drawn a little
    // inside the view.
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(g_view), 120);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(g_view), 200);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
        "textview, textview text { background-color: #ffffff; color: #000000; font: 30px \"DejaVu Sans Mono\"; }", -1,
        nullptr);
    gtk_style_context_add_provider_for_screen(
        gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    std::string text;
    for (int line = 1; line <= count; ++line) {
        char row[32];
        std::snprintf(row, sizeof row, "Line %03d\n", line);
        text += row;
    }
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)), text.c_str(), -1);

    gtk_container_add(GTK_CONTAINER(scroller), g_view);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    g_signal_connect(g_view, "draw", G_CALLBACK(drawn), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
