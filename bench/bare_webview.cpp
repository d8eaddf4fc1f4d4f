// The yardstick of the desktop benchmarks: a bare WebKitGTK window of the app's size that
// loads a one-line page, reporting its first render the way the app does.
#include "desktop/shell/ready_probe.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  mq::desktop::shell::watch_first_render(WEBKIT_WEB_VIEW(view), "body");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>ready</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
