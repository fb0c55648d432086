// A borderless full-screen Wayland window painted in the colour given as its argument ("#rrggbb"),
// over a desktop's own bars too, or a window of the size given as a second argument ("WxH"). It says
// "drawn" on standard output once it has painted, and ends when its standard input closes.
#include <gtk/gtk.h>
#include <stdio.h>

static GdkRGBA colour;

static gboolean draw(GtkWidget* widget, cairo_t* cairo, gpointer data)
{
    (void)widget;
    (void)data;
    static int said = 0;
    gdk_cairo_set_source_rgba(cairo, &colour);
    cairo_paint(cairo);
    if (!said) {
        said = 1;
        printf("drawn\n");
        fflush(stdout);
    }
    return TRUE;
}

static gboolean input_closed(GIOChannel* channel, GIOCondition condition, gpointer data)
{
    (void)channel;
    (void)condition;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char** argv)
{
    if (argc < 2 || !gdk_rgba_parse(&colour, argv[1])) {
        fprintf(stderr, "usage: tovrenic_wayland_pattern #rrggbb [WxH]\n");
        return 2;
    }
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "tovrenic_wayland_pattern: no Wayland display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tovrenic test pattern");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(draw), NULL);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_HUP | G_IO_ERR | G_IO_IN, input_closed, NULL);
    int width = 0;
    int height = 0;
    if (argc > 2 && sscanf(argv[2], "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    else
        gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
