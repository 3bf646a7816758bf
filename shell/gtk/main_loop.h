// Carrying work to the GTK main loop (the event-loop thread).
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <optional>

namespace pelro::trellis::gtk {

// Runs `fn` on the main loop without waiting.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for its result. On the main thread it
// runs inline, so the loop never waits for itself. Empty when the loop has
// gone before it could run.
template <class T>
std::optional<T> call_on_main(bool on_main_thread, std::function<T()> fn) {
  if (on_main_thread) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unrun: the loop is gone
  }
}

}  // namespace pelro::trellis::gtk
