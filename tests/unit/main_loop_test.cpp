// The hand-over between the GTK main loop (the event-loop thread) and the
// shared run time, as a page call answered from a worker takes it: the call
// is routed on the main loop, the program's handler answers it from a run-time
// task, which first asks the main loop for state only the loop touches; each
// answer goes back to the main loop. The ThreadSanitizer run checks these
// hand-overs; no display is needed, only GLib's main loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "shell/app_state.h"
#include "shell/gtk/main_loop.h"
#include "shell/router.h"

namespace pelro::trellis {
namespace {

// What the main loop owns: touched on its thread only.
struct LoopSide {
  GMainLoop* loop = nullptr;
  int lookups = 0;
  std::set<std::string> answers;
  std::size_t expected = 0;
};

// Carries an answer to the main loop, as WebKit's reply channel does.
class MainLoopChannel : public ReplyChannel {
 public:
  explicit MainLoopChannel(LoopSide& side) : side_(side) {}

 protected:
  void send(bool ok, const nlohmann::json& payload) override {
    gtk::post_to_main([&side = side_, text = (ok ? "" : "rejected: ") + payload.dump()] {
      side.answers.insert(text);
      if (side.answers.size() == side.expected) g_main_loop_quit(side.loop);
    });
  }

 private:
  LoopSide& side_;
};

TEST(MainLoop, PageCallsAnsweredFromWorkersReachTheMainLoop) {
  LoopSide side;
  side.loop = g_main_loop_new(nullptr, FALSE);
  side.expected = 16;

  auto state = std::make_shared<AppState>();
  state->self = state;
  state->main_thread = std::this_thread::get_id();
  // The program's handler: each call becomes a task on the run time, which
  // reads main-loop state through a hop and answers from the worker.
  state->invoke_handler = [&side, app = state.get()](PageCall call) {
    auto started = spawn([&side, app, command = call.command, reply = std::move(call.reply)]() mutable {
      const auto lookup = gtk::call_on_main<int>(app->on_main_thread(), [&side] { return ++side.lookups; });
      reply.resolve(command + " after lookup " + std::to_string(lookup.value_or(-1)));
    });
    return started.has_value();
  };

  // The calls arrive on the main loop, as WebKit's message handler gets them.
  GateDecision decision;
  decision.proceed = true;
  gtk::post_to_main([&] {
    for (std::size_t i = 0; i < side.expected; ++i) {
      auto channel = std::make_shared<MainLoopChannel>(side);
      PageCall call{"lenh_" + std::to_string(i), nlohmann::json::object(), "main", state->handle(),
                    Reply(channel), CallAccess{true, {}}};
      route_page_call(*state, std::move(call), decision, channel);
    }
  });
  // A bound, should an answer never come.
  const guint limit = g_timeout_add_seconds(
      60, [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; }, side.loop);
  g_main_loop_run(side.loop);
  g_source_remove(limit);
  g_main_loop_unref(side.loop);

  EXPECT_EQ(side.answers.size(), side.expected);
  EXPECT_EQ(side.lookups, static_cast<int>(side.expected));
  for (std::size_t i = 0; i < side.expected; ++i) {
    const std::string prefix = "\"lenh_" + std::to_string(i) + " after lookup ";
    EXPECT_EQ(std::count_if(side.answers.begin(), side.answers.end(),
                            [&](const std::string& a) { return a.starts_with(prefix); }),
              1)
        << prefix;
  }
}

}  // namespace
}  // namespace pelro::trellis
