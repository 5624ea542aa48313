/*
 * Wraps nlohmann JSON for the client. The encoders dump with invalid UTF-8 replaced and
 * HTML-sensitive characters escaped. parse returns a Result whose messages stay short. Reader
 * fills typed fields from an object, matching keys exactly and otherwise ignoring ASCII letter
 * case. It keeps only the first type fault as "json: cannot unmarshal … into field R.k of type T",
 * and a field whose value has the wrong type keeps its old value.
 */
#include "common/json.h"

#include <fmt/format.h>

namespace vpn::json {
namespace {

// Makes a dumped document safe to embed in HTML, the way the store's readers
// (earlier clients and the service) expect. The characters can only occur
// inside strings, so replacing them in the whole text is exact.
std::string escapeForHtml(const std::string& in) {
    std::string out;
    out.reserve(in.size() + 16);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
                   (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
            out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

template <class J>
std::string dumpSafe(const J& v, int indent) {
    // ensure_ascii is false, so other non-ASCII text stays raw UTF-8. The replace handler writes
    // U+FFFD for invalid UTF-8 instead of throwing.
    return escapeForHtml(v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

bool foldEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Folds ASCII letters only, so non-ASCII bytes must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string describeValue(const Ordered& v) {
    // Numbers carry their text, e.g. "number 3", for the unmarshal messages.
    if (v.is_number()) return "number " + v.dump();
    return kindName(v);
}

}  // namespace

std::string encodeIndented(const Ordered& v) { return dumpSafe(v, 2); }
std::string encodeCompact(const Ordered& v) { return dumpSafe(v, -1); }
std::string encodeCompact(const Sorted& v) { return dumpSafe(v, -1); }

Result<Ordered> parse(std::string_view text) {
    // The non-throwing parse runs first. Only on failure does the throwing parse run a second
    // time, purely to obtain a message.
    Ordered out = Ordered::parse(text.begin(), text.end(), nullptr, false);
    if (!out.is_discarded()) return out;
    // The parser's own message names offsets in its own words; keep ours short.
    bool onlyBlank = true;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') onlyBlank = false;
    }
    // Empty or whitespace-only input gets this fixed message instead of the parser's offset-based
    // one.
    if (onlyBlank) return Error("unexpected end of JSON input");
    try {
        const Ordered unused = Ordered::parse(text.begin(), text.end());
        (void)unused;
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors and numbers too large for any type both end here.
        std::string what = e.what();
        // Drops the library's bracketed exception tag by keeping the text after the first "] ".
        const auto pos = what.find("] ");
        return Error("invalid JSON: " + (pos == std::string::npos ? what : what.substr(pos + 2)));
    }
    // Reached only if the throwing parse accepts text that the first parse rejected.
    return Error("invalid JSON");
}

std::string kindName(const Ordered& v) {
    switch (v.type()) {
        case Ordered::value_t::null: return "null";
        case Ordered::value_t::boolean: return "bool";
        case Ordered::value_t::string: return "string";
        case Ordered::value_t::array: return "array";
        case Ordered::value_t::object: return "object";
        // Integer, unsigned and floating values all end here, together with any remaining kind.
        default: return "number";
    }
}

Reader::Reader(const Ordered& value, std::string_view recordName) : value_(&value), record_(recordName) {
    // Null passes as an empty record, since member() then finds nothing and every field keeps its
    // value. Any other non-object fails at once, e.g. "json: cannot unmarshal number 3 into value
    // of type Status".
    if (!value.is_object() && !value.is_null()) {
        error_ = Error(fmt::format("json: cannot unmarshal {} into value of type {}", describeValue(value), record_));
    }
}

const Ordered* Reader::member(std::string_view key) const {
    if (!value_->is_object()) return nullptr;
    const Ordered* exact = nullptr;
    const Ordered* folded = nullptr;
    // Every key is scanned. An exact match wins wherever it sits; otherwise the last case-folded
    // match wins, so for "plan" in {"PLAN":1,"Plan":2} the value is 2.
    for (const auto& [k, v] : value_->items()) {
        if (k == key) exact = &v;
        else if (foldEqual(k, key)) folded = &v;
    }
    return exact != nullptr ? exact : folded;
}

void Reader::typeError(std::string_view key, const Ordered& got, std::string_view want) {
    // Only the first fault is kept; later faults don't overwrite it.
    if (error_) return;
    error_ = Error(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", describeValue(got), record_,
                               key, want));
}

void Reader::adopt(const std::optional<Error>& nested) {
    // A nested reader's error is taken only when this reader has none yet.
    if (!error_ && nested) error_ = nested;
}

void Reader::field(std::string_view key, std::string& out) {
    const Ordered* v = member(key);
    // An absent or null member leaves `out` as it was.
    if (v == nullptr || v->is_null()) return;
    if (v->is_string()) out = v->get<std::string>();
    else typeError(key, *v, "string");
}

void Reader::field(std::string_view key, std::int64_t& out) {
    const Ordered* v = member(key);
    if (v == nullptr || v->is_null()) return;
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
    } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
        typeError(key, *v, "int");
    }
}

void Reader::field(std::string_view key, bool& out) {
    const Ordered* v = member(key);
    if (v == nullptr || v->is_null()) return;
    if (v->is_boolean()) out = v->get<bool>();
    else typeError(key, *v, "bool");
}

void Reader::field(std::string_view key, std::optional<bool>& out) {
    const Ordered* v = member(key);
    if (v == nullptr) return;
    // Here null clears the optional, while an absent key leaves it untouched.
    if (v->is_null()) out.reset();
    else if (v->is_boolean()) out = v->get<bool>();
    else typeError(key, *v, "bool");
}

void Reader::field(std::string_view key, std::vector<std::string>& out) {
    const Ordered* v = member(key);
    if (v == nullptr) return;
    if (v->is_null()) {
        out.clear();
        return;
    }
    if (!v->is_array()) {
        typeError(key, *v, "[]string");
        return;
    }
    std::vector<std::string> items;
    for (const auto& e : *v) {
        if (e.is_string()) items.push_back(e.get<std::string>());
        else {
            // A wrongly typed element records the fault but still adds an empty placeholder, so
            // positions keep matching the array; a null element becomes "" with no fault.
            if (!e.is_null()) typeError(key, e, "string");
            items.emplace_back();
        }
    }
    // `out` is replaced whole, even when an element fault was recorded.
    out = std::move(items);
}

void Reader::field(std::string_view key, std::vector<std::int64_t>& out) {
    const Ordered* v = member(key);
    if (v == nullptr) return;
    if (v->is_null()) {
        out.clear();
        return;
    }
    if (!v->is_array()) {
        typeError(key, *v, "[]int");
        return;
    }
    std::vector<std::int64_t> items;
    for (const auto& e : *v) {
        if (e.is_number_integer()) items.push_back(e.get<std::int64_t>());
        else {
            if (!e.is_null()) typeError(key, e, "int");
            // A non-integer element such as 1.5 records a fault and becomes 0, and a null element
            // becomes 0 silently.
            items.push_back(0);
        }
    }
    out = std::move(items);
}

}  // namespace vpn::json
