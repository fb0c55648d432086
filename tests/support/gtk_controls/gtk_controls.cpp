// A program of another process for the desktop tests of guide capture.
//
//   tovrenic_gtk_controls <positions file> controls|dialog|cover|bare|form
//
// controls  a window "Guide capture controls" with a button, a ticked and an unticked check box, a
//           labelled field, a labelled password field, a combo box that tells no name of its own, a
//           plain label and a solid blue swatch
// dialog    the same window with the dialog "Confirm the export" lying over its button
// cover     a window "Opaque cover" over the controls window; run it with NO_AT_BRIDGE=1 and it tells
//           the accessibility service nothing
// bare      a plain X window "Opaque cover" at the same place that names no process
// form      a window "Customer form" with a drop-down "Plan" (Basic, Team, Enterprise; Team chosen)
//           whose open list lies over the check box "Send newsletter", and a button "Save customer";
//           while its list is open, the centres of its items ("Basic" ...) are written to the
//           positions file's name followed by "-open", and that file is removed when it closes
//
// Once its windows are on the screen it writes the screen centre of each named control, one
// "name x y" a line, to the positions file (through a sibling renamed into place).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kWindowTitle = "Guide capture controls";
constexpr const char* kDialogTitle = "Confirm the export";
constexpr const char* kCoverTitle = "Opaque cover";
constexpr const char* kFormTitle = "Customer form";
// The swatch's colour, 0x3366cc.
constexpr double kSwatch[] = { 0x33 / 255.0, 0x66 / 255.0, 0xcc / 255.0 };

struct Named {
    const char* name;
    GtkWidget* widget;
};

std::string g_positions;
std::vector<Named> g_named;
GtkWidget* g_plan = nullptr;

std::pair<int, int> centre_of(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    int wx = 0;
    int wy = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return { x + wx + allocation.width / 2, y + wy + allocation.height / 2 };
}

void write_positions(const std::vector<std::pair<std::string, std::pair<int, int>>>& centres)
{
    std::ofstream out(g_positions + ".part");
    for (const auto& [name, centre] : centres)
        out << name << " " << centre.first << " " << centre.second << "\n";
    out.close();
    std::rename((g_positions + ".part").c_str(), g_positions.c_str());
}

gboolean report_widgets(gpointer)
{
    std::vector<std::pair<std::string, std::pair<int, int>>> centres;
    for (const auto& named : g_named)
        centres.push_back({ named.name, centre_of(named.widget) });
    write_positions(centres);
    return G_SOURCE_REMOVE;
}

gboolean draw_swatch(GtkWidget* widget, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, kSwatch[0], kSwatch[1], kSwatch[2]);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return TRUE;
}

GtkWidget* controls_window()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_move(GTK_WINDOW(window), 160, 140);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 320);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* button = gtk_button_new_with_label("Save draft");
    GtkWidget* check = gtk_check_button_new_with_label("Remember me");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    GtkWidget* newsletter = gtk_check_button_new_with_label("Send newsletter");
    GtkWidget* label = gtk_label_new("Name:");
    GtkWidget* entry = gtk_entry_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    GtkWidget* password_label = gtk_label_new("Password:");
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_label_set_mnemonic_widget(GTK_LABEL(password_label), password);
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const char* colour : { "Red", "Green", "Blue" })
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), colour);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 1);
    // Like many toolkits' combo boxes, it tells only its value.
    atk_object_set_name(gtk_widget_get_accessible(combo), "");
    GtkWidget* quiet = gtk_label_new("Nothing to click here");
    GtkWidget* swatch = gtk_drawing_area_new();
    gtk_widget_set_size_request(swatch, 120, 60);
    g_signal_connect(swatch, "draw", G_CALLBACK(draw_swatch), nullptr);
    for (auto* widget : { button, check, newsletter, label, entry, password_label, password, combo, quiet, swatch })
        gtk_container_add(GTK_CONTAINER(box), widget);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    g_named = { { "button", button }, { "check", check }, { "newsletter", newsletter }, { "entry", entry },
        { "password", password }, { "combo", combo }, { "quiet", quiet }, { "swatch", swatch } };
    return window;
}

gboolean report_open_list(gpointer)
{
    auto* menu = gtk_accessible_get_widget(GTK_ACCESSIBLE(gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(g_plan))));
    std::vector<std::pair<std::string, std::pair<int, int>>> centres;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        auto* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child && GTK_IS_CELL_VIEW(child)) {
            GtkTreePath* path = gtk_cell_view_get_displayed_row(GTK_CELL_VIEW(child));
            if (path) {
                int index = gtk_tree_path_get_indices(path)[0];
                gtk_tree_path_free(path);
                const char* names[] = { "Basic", "Team", "Enterprise" };
                if (index >= 0 && index < 3)
                    centres.push_back({ names[index], centre_of(widget) });
            }
        }
    }
    g_list_free(items);
    auto positions = g_positions;
    g_positions += "-open";
    write_positions(centres);
    g_positions = positions;
    return G_SOURCE_REMOVE;
}

void on_popup_shown(GObject* combo, GParamSpec*, gpointer)
{
    gboolean shown = FALSE;
    g_object_get(combo, "popup-shown", &shown, nullptr);
    if (shown)
        g_timeout_add(300, report_open_list, nullptr);
    else
        std::remove((g_positions + "-open").c_str());
}

GtkWidget* form_window()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kFormTitle);
    gtk_window_move(GTK_WINDOW(window), 160, 140);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 320);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    GtkWidget* label = gtk_label_new("Plan");
    GtkWidget* plan = gtk_combo_box_text_new();
    for (const char* item : { "Basic", "Team", "Enterprise" })
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(plan), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(plan), 1);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), plan);
    g_signal_connect(plan, "notify::popup-shown", G_CALLBACK(on_popup_shown), nullptr);
    GtkWidget* newsletter = gtk_check_button_new_with_label("Send newsletter");
    GtkWidget* other = gtk_check_button_new_with_label("Send invoices");
    GtkWidget* save = gtk_button_new_with_label("Save customer");
    gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), plan, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), newsletter, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), other, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), save, 1, 5, 1, 1);
    gtk_widget_set_margin_top(save, 120);
    gtk_container_add(GTK_CONTAINER(window), grid);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_named = { { "plan", plan }, { "newsletter", newsletter }, { "invoices", other }, { "save", save } };
    g_plan = plan;
    return window;
}

void dialog_over(GtkWidget* window)
{
    GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
    gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_move(GTK_WINDOW(dialog), 180, 150);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 300, 110);
    GtkWidget* button = gtk_button_new_with_label("Export now");
    gtk_container_add(GTK_CONTAINER(dialog), button);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    g_named.push_back({ "dialog-button", button });
}

void cover_window()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kCoverTitle);
    gtk_window_move(GTK_WINDOW(window), 120, 100);
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 420);
    GtkWidget* button = gtk_button_new_with_label("Hidden from the accessibility service");
    gtk_container_add(GTK_CONTAINER(window), button);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    g_named = { { "cover", window } };
}

// A window that names no process: no _NET_WM_PID, no toolkit.
int bare_window()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 120, 100, 460, 420, 0,
        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, kCoverTitle);
    XSizeHints hints {};
    hints.flags = PPosition | USPosition;
    hints.x = 120;
    hints.y = 100;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    XMapRaised(display, window);
    XFlush(display);
    bool reported = false;
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !reported) {
            XMoveWindow(display, window, 120, 100);
            XSync(display, False);
            write_positions({ { "cover", { 120 + 230, 100 + 210 } } });
            reported = true;
        }
    }
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <positions file> controls|dialog|cover|bare|form\n", argv[0]);
        return 2;
    }
    g_positions = argv[1];
    std::string layout = argv[2];
    if (layout == "bare")
        return bare_window();
    gtk_init(nullptr, nullptr);
    if (layout == "controls" || layout == "dialog") {
        GtkWidget* window = controls_window();
        if (layout == "dialog")
            dialog_over(window);
    } else if (layout == "form") {
        form_window();
    } else if (layout == "cover") {
        cover_window();
    } else {
        std::fprintf(stderr, "unknown layout %s\n", layout.c_str());
        return 2;
    }
    g_timeout_add(500, report_widgets, nullptr);
    gtk_main();
    return 0;
}
