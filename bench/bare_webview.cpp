// The yardstick of the desktop benchmarks: a bare WebKitGTK window of the app's size that
// loads a one-line page, reporting its first render the way the app does. It takes the app's
// own settings (for a machine without a GPU: painting without compositing, classic scrollbars;
// the page's script options), so the difference to the app is what the app and its page add.
#include "desktop/shell/ready_probe.h"
#include "desktop/shell/web_environment.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> page_script_options = mq::desktop::shell::set_page_script_options();
  gtk_init(&argc, &argv);
  const bool software_gl = !mq::desktop::shell::has_gpu_render_node();
  if (software_gl) mq::desktop::shell::show_classic_scrollbars();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  GtkWidget* view = webkit_web_view_new();
  mq::desktop::shell::unset_once_web_process_started(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)),
                                                     std::move(page_script_options));
  if (software_gl) mq::desktop::shell::paint_without_compositing(WEBKIT_WEB_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  mq::desktop::shell::watch_first_render(WEBKIT_WEB_VIEW(view), "body");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>ready</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
