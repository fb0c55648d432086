// Prints the scale GTK places and draws windows at on the display it opens, for each monitor GTK
// knows, one a line.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv))
        return 1;
    GdkDisplay* display = gdk_display_get_default();
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        std::printf("%d\n", gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i)));
    return 0;
}
