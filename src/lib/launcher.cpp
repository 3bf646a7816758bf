#include "src/lib/launcher.h"

#include <cstdio>
#include <optional>

#include "context/app_context.h"
#include "platform/process.h"
#include "shell/opener.h"
#include "src/lib/updater_component.h"

namespace pelro {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// A fatal-error report: the failing thread and the place, then the message.
[[noreturn]] void fatal(const char* thread, int line, const std::string& message) {
  std::fprintf(stderr, "thread '%s' failed at src/lib/launcher.cpp:%d:\n%s\n", thread, line, message.c_str());
  platform::exit_process(101);
}

}  // namespace

void run_launcher() {
  trellis::Builder builder;
  builder.plugin(std::make_unique<UpdaterComponent>());
  builder.plugin(std::make_unique<trellis::OpenerComponent>());
  builder.invoke_handler(&dispatch_page_command);
  builder.on_window_event(&handle_close_request);
  builder.setup(&create_main_window);

  // The context is built on a thread of its own with a large stack; only the
  // asset table goes in and only the finished context comes out.
  std::optional<AppContext> context;
  bool context_failed = false;
  auto started = platform::run_thread_and_join(kContextStack, "pelro-context", [&] {
    auto built = build_app_context(embedded_assets());
    if (!built) {
      std::fprintf(stderr, "thread 'pelro-context' failed at context/app_context.cpp:\n%s\n", built.error().c_str());
      context_failed = true;
      return;
    }
    context = std::move(*built);
  });
  if (!started) fatal("main", __LINE__, "unable to create thread with 8MiB stack: " + started.error());
  if (context_failed || !context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    platform::exit_process(101);
  }

  auto app = builder.build(std::move(*context));
  if (!app) fatal("main", __LINE__, "không khởi động được ứng dụng PΞLRØ: " + app.error().message);
  app->run([] {});
}

}  // namespace pelro
