/*
 * Runs GTK on one dedicated thread through a mutex-guarded state: the first gtkStart launches the
 * thread, which reports running or failed once gtk_init_check returns, and callers wait for that
 * outcome. Posted work reaches the thread as idle sources only while it is running; gtkStop posts
 * a quit and joins the thread.
 */
#include "desktop/gtkthread_gtk.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vpn::gtkshell {
namespace {

enum class State { idle, starting, running, failed, stopped };

struct Loop {
    std::mutex lock;
    std::condition_variable changed;
    State state = State::idle;
    std::thread thread;
    std::thread::id id;
};

Loop& loop() {
    static Loop* l = new Loop();  // outlives static destruction: the thread may still run
    return *l;
}

void runLoop() {
    Loop& l = loop();
    const bool ok = gtk_init_check(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.state = ok ? State::running : State::failed;
    }
    l.changed.notify_all();
    // gtk_main blocks until gtk_main_quit, so the thread lives exactly as long as the loop.
    if (ok) gtk_main();
}

gboolean runPosted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool gtkStart() {
    Loop& l = loop();
    std::unique_lock<std::mutex> hold(l.lock);
    if (l.state == State::idle) {
        l.state = State::starting;
        l.thread = std::thread(runLoop);
        l.id = l.thread.get_id();
    }
    // Every caller, including one arriving while another thread is starting the loop, waits here
    // for running or failed; failed and stopped never return to idle, so later calls keep
    // returning false.
    l.changed.wait(hold, [&l] { return l.state != State::starting; });
    return l.state == State::running;
}

bool onGtkThread() {
    Loop& l = loop();
    std::lock_guard<std::mutex> hold(l.lock);
    return l.state != State::idle && std::this_thread::get_id() == l.id;
}

void gtkPost(std::function<void()> fn) {
    {
        Loop& l = loop();
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.state != State::running) return;
    }
    // The heap copy of fn runs once (runPosted returns G_SOURCE_REMOVE) and is deleted by
    // freePosted when GLib drops the source.
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)), freePosted);
}

void gtkStop() {
    Loop& l = loop();
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.state != State::running) return;
    }
    gtkPost([] { gtk_main_quit(); });
    // Joining from the GTK thread itself would wait on its own thread, so it returns here with the
    // state still running.
    if (std::this_thread::get_id() == l.id) return;
    l.thread.join();
    std::lock_guard<std::mutex> hold(l.lock);
    l.state = State::stopped;
}

}  // namespace vpn::gtkshell
