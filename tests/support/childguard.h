// Test support: ends a started child when the scope ends, so a failed
// assertion never leaves a process behind.
#pragma once

#include <memory>
#include <vector>

#include "platform/process.h"

namespace vpn::test {

class ChildGuard {
public:
    ChildGuard() = default;
    explicit ChildGuard(platform::Process* p) { add(p); }
    ~ChildGuard() {
        for (auto* p : children_) {
            p->kill();
            p->wait();
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    void add(platform::Process* p) { children_.push_back(p); }

private:
    std::vector<platform::Process*> children_;
};

}  // namespace vpn::test
