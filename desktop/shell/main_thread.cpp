#include "desktop/shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace mq::desktop::shell {

void post_to_main(std::function<void()> job) {
  auto* owned = new std::function<void()>(std::move(job));
  // An idle source, never an immediate call: idle sources of one priority run first in,
  // first out, which keeps the order of the posts.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

}  // namespace mq::desktop::shell
