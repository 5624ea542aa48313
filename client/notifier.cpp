/*
 * Routes every balloon through one lazily built forwarder that calls the registered notifier while
 * holding a mutex, so once setTrayNotifier returns, the previous notifier is no longer being
 * called.
 */
#include "notifier.h"

#include <mutex>

namespace vpn {
namespace {

class Forwarder final : public Notifier {
public:
    void showBalloon(const std::string& title, const std::string& text) override {
        std::lock_guard g(mu);
        if (target != nullptr) target->showBalloon(title, text);
    }
    std::mutex mu;
    Notifier* target = nullptr;
};

Forwarder& forwarder() {
    static Forwarder f;
    return f;
}

}  // namespace

Notifier& trayNotifier() { return forwarder(); }

void setTrayNotifier(Notifier* n) {
    std::lock_guard g(forwarder().mu);
    forwarder().target = n;
}

}  // namespace vpn
