#include "desktop/shell/ready_probe.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mq::desktop::shell {
namespace {

// Resolves once the element has children and the frame after that has been painted.
constexpr const char* kFirstRender = R"js(
  return new Promise((resolve) => {
    const check = () => {
      const element = document.querySelector(selector);
      if (element && element.childElementCount > 0) {
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
      } else {
        setTimeout(check, 2);
      }
    };
    check();
  });
)js";

struct Probe {
  std::string file;
  std::string selector;
  bool armed = true;
};

void write_now(const std::string& file) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* out = std::fopen(file.c_str(), "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(out);
  }
}

}  // namespace

void watch_first_render(WebKitWebView* view, const char* selector) {
  const char* file = std::getenv("MARROWQUILL_READY_FILE");
  if (file == nullptr || *file == '\0') return;
  auto* probe = new Probe{file, selector};
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
        auto* state = static_cast<Probe*>(data);
        if (event != WEBKIT_LOAD_FINISHED || !state->armed) return;
        state->armed = false;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "selector", "s", state->selector.c_str());
        webkit_web_view_call_async_javascript_function(
            web_view, kFirstRender, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer inner) {
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
              if (value != nullptr) {
                write_now(static_cast<Probe*>(inner)->file);
                g_object_unref(value);
              }
            },
            state);
      }),
      probe, +[](gpointer data, GClosure*) { delete static_cast<Probe*>(data); }, GConnectFlags{});
}

}  // namespace mq::desktop::shell
