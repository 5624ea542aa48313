// Programs the system starts when the user logs on, kept under a task name.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace vpn::platform {

class LogonTasks {
public:
    virtual ~LogonTasks() = default;
    // Whether a task of that name is registered and enabled.
    virtual bool exists(const std::string& name) = 0;
    // Registers (or replaces) the task so that it starts `exePath` at logon.
    virtual Status create(const std::string& name, const std::string& exePath) = 0;
    // Removes the task; a task that does not exist is not an error.
    virtual Status remove(const std::string& name) = 0;
};

// The system's logon tasks for the current user.
LogonTasks& systemLogonTasks();

// Where autostart entries live, for systems that keep them as files; the
// tests point it at a folder of their own.
std::unique_ptr<LogonTasks> autostartEntriesIn(const std::string& dir);

}  // namespace vpn::platform
