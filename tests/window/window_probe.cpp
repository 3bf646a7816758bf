// The launcher's start-up with a test page in place of the start page, and
// two extra page commands for the test: `report` prints what the page saw,
// `remote_url` names the remote page to go to next (PROBE_REMOTE_URL). With
// PROBE_DUPLICATE_MAIN set, a window "main" exists before the setup hook runs.
#include <cstdio>
#include <cstdlib>

#include "context/app_context.h"
#include "shell/opener.h"
#include "src/lib/launcher.h"
#include "src/lib/updater_component.h"

namespace pelro_test {
pelro::AssetTable probe_assets();
}

int main() {
  using namespace pelro;
  trellis::Builder builder;
  builder.plugin(std::make_unique<UpdaterComponent>());
  builder.plugin(std::make_unique<trellis::OpenerComponent>());
  builder.invoke_handler([](trellis::PageCall call) {
    if (call.command == "report") {
      std::printf("REPORT %s\n", call.args.dump().c_str());
      std::fflush(stdout);
      call.reply.resolve(true);
      return true;
    }
    if (call.command == "remote_url") {
      const char* url = std::getenv("PROBE_REMOTE_URL");
      call.reply.resolve(url ? url : "");
      return true;
    }
    return dispatch_page_command(std::move(call));
  });
  builder.on_window_event(&handle_close_request);
  if (std::getenv("PROBE_DUPLICATE_MAIN")) {
    builder.setup([](trellis::App& app) {
      auto first = trellis::WebviewWindowBuilder(app, "main", trellis::WebviewUrl::app("index.html")).build();
      if (!first) return std::expected<void, trellis::Error>(std::unexpected(first.error()));
      return create_main_window(app);
    });
  } else {
    builder.setup(&create_main_window);
  }
  auto context = build_app_context(pelro_test::probe_assets());
  if (!context) return 101;
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 101;
  }
  app->run([] {});
}
