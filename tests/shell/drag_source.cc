// Test helper (its own program, not part of the unit tests): a small GTK window at the
// bottom right of the screen that offers the URIs given on its command line as a file drag,
// so the window's drop handling can be driven with xdotool under Xvfb.
#include <gtk/gtk.h>

namespace {
char** g_uris = nullptr;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_uris = argv + 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 80);
    gtk_window_move(GTK_WINDOW(window), 1000, 815);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                         gtk_selection_data_set_uris(data, g_uris);
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}
