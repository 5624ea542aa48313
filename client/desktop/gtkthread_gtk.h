// The one thread that owns GTK in this process: the main window, the tray
// and the widget all live on it, and other threads reach it by posting work.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace vpn::gtkshell {

// Starts the thread and opens the display on first use; false when the
// display cannot be opened (then every later call says false again).
bool gtkStart();
bool onGtkThread();
// Runs fn on the GTK thread after everything posted before it; dropped when
// the thread is not running.
void gtkPost(std::function<void()> fn);
// Ends the loop after the work already posted and waits for the thread.
void gtkStop();

// Runs fn on the GTK thread and waits for its result; the default value when
// the thread is not running.
template <class Fn>
auto gtkCall(Fn fn) -> std::invoke_result_t<Fn> {
    using R = std::invoke_result_t<Fn>;
    if (onGtkThread()) return fn();
    if (!gtkStart()) return R();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    gtkPost([done, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            done->set_value();
        } else {
            done->set_value(fn());
        }
    });
    // A loop that ends first drops the work; the promise then breaks.
    try {
        return result.get();
    } catch (const std::future_error&) {
        return R();
    }
}

}  // namespace vpn::gtkshell
