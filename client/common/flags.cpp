/*
 * Parses options into registered variables. Each registration records a name, a kind, a pointer to
 * the target, usage text and the target's current value as default text. parse walks the leading
 * options, finds each by exact name, converts its value with parseBool or parseInt and writes
 * through the pointer. The first fault stops parsing and returns the fault plus usage().
 * parseOrExit turns help and errors into process exits.
 */
#include "common/flags.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/text.h"

namespace vpn {
namespace {

bool parseBool(std::string_view s, bool& out) {
    // Only these six spellings count as true and the six below as false; "yes" or "on" fail.
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (s == t) return out = true, true;
    }
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (s == f) return out = false, true;
    }
    return false;
}

// Integers as the usual option parsers read them: optional sign, then decimal,
// or 0x/0o/0b/0 prefixed, with "_" allowed between digits after a prefix.
bool parseInt(std::string_view s, std::int64_t& out, bool& outOfRange) {
    outOfRange = false;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    bool prefixed = false;
    if (s.size() >= 2 && s[0] == '0') {
        // OR-ing 0x20 lowercases the letter, so "0X1F" and "0x1F" both select base 16.
        const char p = static_cast<char>(s[1] | 0x20);
        if (p == 'x') base = 16;
        else if (p == 'o') base = 8;
        else if (p == 'b') base = 2;
        if (base != 10) {
            s.remove_prefix(2);
            prefixed = true;
        } else {
            // A leading 0 with no letter means octal: "017" gives 15. "09" leaves the digit "9",
            // which from_chars cannot read in base 8, so it fails.
            base = 8;
            s.remove_prefix(1);
            prefixed = true;
        }
    }
    std::string digits;
    // Starting prev at '_' after a prefix rejects an underscore right after it, as in "0x_1".
    // Without a prefix, any underscore fails, as in "1_000".
    char prev = prefixed ? '_' : '\0';
    for (const char c : s) {
        if (c == '_') {
            if (!prefixed || prev == '_') return false;
        } else {
            digits += c;
        }
        prev = c;
    }
    // A trailing underscore, as in "0x1_", is rejected.
    if (prev == '_' && !digits.empty()) return false;
    // An empty sign like "-" or a bare "0x" or "0b" fails here.
    if (digits.empty()) return prefixed && base == 8 && s.empty() ? (out = 0, true) : false;
    unsigned long long mag = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
    if (ptr != digits.data() + digits.size()) return false;
    // The negative limit is one larger, so "-9223372036854775808" fits while the same magnitude
    // without the sign is out of range.
    const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (ec == std::errc::result_out_of_range || mag > limit) {
        outOfRange = true;
        return false;
    }
    // The negation is done on the unsigned magnitude, so 2^63 turns into INT64_MIN without signed
    // overflow.
    out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
}

}  // namespace

void FlagSet::boolFlag(std::string name, bool* value, std::string usage) {
    // The default text is taken from *value now, so the pointer must be valid here, and later
    // changes to the variable don't alter the shown default.
    flags_.push_back({std::move(name), Kind::boolean, value, std::move(usage), *value ? "true" : "false"});
}

void FlagSet::intFlag(std::string name, std::int64_t* value, std::string usage) {
    flags_.push_back({std::move(name), Kind::integer, value, std::move(usage), std::to_string(*value)});
}

void FlagSet::stringFlag(std::string name, std::string* value, std::string usage) {
    flags_.push_back({std::move(name), Kind::text, value, std::move(usage), *value});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
    const auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
    return it == flags_.end() ? nullptr : &*it;
}

bool FlagSet::set(const Flag& f, const std::string& value, std::string& fault) const {
    switch (f.kind) {
        case Kind::boolean: {
            bool b = false;
            if (!parseBool(value, b)) {
                fault = fmt::format("invalid boolean value {} for -{}: parse error", text::quote(value), f.name);
                return false;
            }
            *static_cast<bool*>(f.value) = b;
            return true;
        }
        case Kind::integer: {
            std::int64_t n = 0;
            bool range = false;
            if (!parseInt(value, n, range)) {
                fault = fmt::format("invalid value {} for flag -{}: {}", text::quote(value), f.name,
                                    range ? "value out of range" : "parse error");
                return false;
            }
            *static_cast<std::int64_t*>(f.value) = n;
            return true;
        }
        case Kind::text:
            *static_cast<std::string*>(f.value) = value;
            return true;
    }
    return false;
}

std::string FlagSet::usage() const {
    std::vector<const Flag*> sorted;
    for (const auto& f : flags_) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::string out = fmt::format("Usage of {}:\n", name_);
    for (const Flag* f : sorted) {
        std::string line = "  -" + f->name;
        if (f->kind == Kind::integer) line += " int";
        if (f->kind == Kind::text) line += " string";
        // Only a one-letter boolean ("  -v" is four characters) keeps its usage on the same line
        // after a tab. Longer names, and any " int" or " string" suffix, move it to an indented
        // next line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        std::string u = f->usage;
        // Each newline in the usage gains the same indent; p steps over the six inserted
        // characters so the new text isn't searched again.
        for (std::size_t p = 0; (p = u.find('\n', p)) != std::string::npos; p += 6) u.replace(p, 1, "\n    \t");
        line += u;
        // Zero defaults ("", "0", "false") are not shown; text defaults are quoted.
        const bool zero = f->defaultText.empty() || f->defaultText == "0" || f->defaultText == "false";
        if (!zero) {
            line += f->kind == Kind::text ? fmt::format(" (default {})", text::quote(f->defaultText))
                                          : fmt::format(" (default {})", f->defaultText);
        }
        out += line + "\n";
    }
    return out;
}

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) {
    Parsed res;
    auto fail = [&](const std::string& fault) {
        res.outcome = Outcome::error;
        res.message = fault + "\n" + usage();
        return res;
    };
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& s = args[i];
        // A lone "-" or any argument not starting with '-' ends option parsing, and it and
        // everything after go to rest.
        if (s.size() < 2 || s[0] != '-') break;
        std::size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            if (s.size() == 2) {
                // "--" itself is consumed, and every argument after it goes to rest, even ones
                // that look like options.
                ++i;
                break;
            }
        }
        std::string name = s.substr(dashes);
        // Rejects forms such as "---x", "-=x" and "--=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
        std::string value;
        const auto eq = name.find('=');
        const bool hasValue = eq != std::string::npos;
        if (hasValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Flag* f = find(name);
        if (f == nullptr) {
            // -h and -help mean help only when no option of that name is registered.
            if (name == "h" || name == "help") {
                res.outcome = Outcome::help;
                res.message = usage();
                return res;
            }
            return fail("flag provided but not defined: -" + name);
        }
        std::string fault;
        if (f->kind == Kind::boolean) {
            // A boolean takes a value only after "=", so "-v false" sets true and leaves "false"
            // as the first rest argument.
            if (!set(*f, hasValue ? value : "true", fault)) return fail(fault);
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
            // The next argument is taken as the value even when it begins with '-'.
            value = args[++i];
        }
        if (!set(*f, value, fault)) return fail(fault);
    }
    res.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return res;
}

std::vector<std::string> FlagSet::parseOrExit(const std::vector<std::string>& args) {
    Parsed p = parse(args);
    if (p.outcome == Outcome::ok) return std::move(p.rest);
    std::fputs(p.message.c_str(), stderr);
    std::fflush(stderr);
    // Exit 0 after help and 2 after an error; the message was already written and flushed to
    // standard error.
    std::exit(p.outcome == Outcome::help ? 0 : 2);
}

}  // namespace vpn
