#pragma once

#include "desktop/shell/page_downloads.h"

#include "desktop/bridge/bridge_router.h"
#include "desktop/page/asset_resolver.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mq::desktop::shell {

// Whether the machine has a GPU render node; without one, GL is a software one (llvmpipe:
// virtual machines, remote sessions).
[[nodiscard]] bool has_gpu_render_node();

// Has the view paint the page straight into the window, without compositing layers, for a
// machine whose GL is software. Composited through software GL, the page kept some 55 MiB more
// in memory at rest (the layers' textures, the GL threads, the GL library's code) than painted
// by the CPU alone. CSS backdrop filters need compositing: the page blurs what lies beneath
// its overlays itself. Runs before the view loads anything.
void paint_without_compositing(WebKitWebView* view);

// Has the page show classic scrollbars, for a machine whose GL is software. An overlay
// scrollbar shows itself whenever a scrolling area appears or moves, then fades out over some
// seconds, each frame of that fade painted anew: composited through software GL that kept two
// to three cores busy for three seconds at every start and after every scroll, and painted
// without compositing it still shows in the idle figure. It changes this process's GTK
// settings only (the web processes follow them), so it runs after GTK is initialised.
void show_classic_scrollbars();

// Sets, in this process's environment, the JavaScriptCore options meant for the page's web
// process (which inherits the environment when WebKit starts it); returns the names it set.
// An option the environment already holds stays as it is. setenv is not safe beside other
// threads, so this runs first thing, while the process has its one thread.
[[nodiscard]] std::vector<std::string> set_page_script_options();

// Holds the C library's allocator to fixed thresholds for giving memory back, in this process
// and (through the environment, as set_page_script_options does) in the web processes it
// starts; returns the environment names it set. By default a freed large block raises the
// amount of free memory the allocator keeps at the top of its heap to twice that block's size:
// after the start's large transient buffers some 2 MiB in this process and as much in the
// page's, kept for good. Blocks of 128 KiB and more then come from the kernel each time.
[[nodiscard]] std::vector<std::string> fix_allocator_thresholds();

// Takes the named entries out of this process's environment once `context` has started its
// first web process, so the programs the application starts later (the browser, a file's
// opener) do not inherit them. A web process WebKit starts after that runs without them.
void unset_once_web_process_started(WebKitWebContext* context, std::vector<std::string> names);

// The web context the window's view runs in: website data (local storage above all) kept in
// the data folder so it survives restarts, the application's scheme answered from the
// embedded page (secure and CORS-enabled), and the script bridge: the document-start script
// of the application's pages and the message handler that hands each call to the router.
class WebEnvironment {
 public:
  // `caller` says, at each message, which window and page origin the view shows;
  // `download_saved` is told where each file the page handed over was saved.
  WebEnvironment(const std::filesystem::path& data_dir, bool automation, const AssetSet& assets,
                 std::shared_ptr<BridgeRouter> router, std::function<BridgeCaller()> caller,
                 DownloadSaved download_saved);
  ~WebEnvironment();
  WebEnvironment(const WebEnvironment&) = delete;
  WebEnvironment& operator=(const WebEnvironment&) = delete;

  [[nodiscard]] WebKitWebContext* context() const { return context_; }
  [[nodiscard]] WebKitUserContentManager* content() const { return content_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  AssetResolver resolver_;
  std::shared_ptr<BridgeRouter> router_;
  std::function<BridgeCaller()> caller_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace mq::desktop::shell
