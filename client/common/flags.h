// Option parsing for the commands that take options (serve, update).
//
// Syntax: -name, --name, -name=value, -name value (not for booleans); parsing
// stops at the first argument that is not an option or after "--". -h and
// -help print the usage; a malformed line prints the fault and the usage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vpn {

class FlagSet {
public:
    explicit FlagSet(std::string name) : name_(std::move(name)) {}

    // The pointers must outlive parse(); they hold the defaults on entry.
    void boolFlag(std::string name, bool* value, std::string usage);
    void intFlag(std::string name, std::int64_t* value, std::string usage);
    void stringFlag(std::string name, std::string* value, std::string usage);

    enum class Outcome { ok, help, error };
    struct Parsed {
        Outcome outcome = Outcome::ok;
        std::string message;  // what to print to standard error (fault line and usage)
        std::vector<std::string> rest;
    };
    Parsed parse(const std::vector<std::string>& args);

    // "Usage of NAME:" and one entry per option in name order.
    std::string usage() const;

    // Runs parse and ends the process the standard way: exit 0 after -h,
    // exit 2 after a malformed line, both with the message on standard error.
    std::vector<std::string> parseOrExit(const std::vector<std::string>& args);

private:
    enum class Kind { boolean, integer, text };
    struct Flag {
        std::string name;
        Kind kind;
        void* value;
        std::string usage;
        std::string defaultText;
    };
    const Flag* find(std::string_view name) const;
    bool set(const Flag& f, const std::string& value, std::string& fault) const;

    std::string name_;
    std::vector<Flag> flags_;
};

}  // namespace vpn
