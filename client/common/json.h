// JSON in the shapes the client's files and peers expect.
//
// Output: keys in field order (ordered) or in byte order (sorted); the
// characters <, > and & inside texts are written as \u003c, \u003e, \u0026 (and
// U+2028/U+2029 as escapes) so a document can be pasted into HTML safely.
//
// Input: a record's fields are matched to object keys exactly first and then
// without regard to letter case; a value of the wrong type leaves that field
// as it was and is remembered as the first error, while decoding goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace vpn::json {

using Ordered = nlohmann::ordered_json;  // keys kept in insertion order
using Sorted = nlohmann::json;           // keys in byte order

// Two blanks per level, no final line end.
std::string encodeIndented(const Ordered& v);
// Compact, no final line end.
std::string encodeCompact(const Ordered& v);
std::string encodeCompact(const Sorted& v);

// Parses a whole document. Errors read like "unexpected end of JSON input".
Result<Ordered> parse(std::string_view text);

// Reads the members of one JSON object into record fields.
//
//   json::Reader r(obj, "Profile");
//   r.field("server", p.Server);
//   r.field("vless_port", p.VlessPort);
//   if (auto e = r.firstError()) ...
class Reader {
public:
    // `value` that is not an object (and not null) records a type error.
    Reader(const Ordered& value, std::string_view recordName);

    void field(std::string_view key, std::string& out);
    void field(std::string_view key, std::int64_t& out);
    void field(std::string_view key, bool& out);
    void field(std::string_view key, std::optional<bool>& out);
    void field(std::string_view key, std::vector<std::string>& out);
    void field(std::string_view key, std::vector<std::int64_t>& out);

    // For nested records and lists: the raw member, or nullptr when absent.
    // A member set to null is returned too; callers treat it as absent.
    const Ordered* member(std::string_view key) const;

    // Records a type error for `key` unless one is already recorded.
    void typeError(std::string_view key, const Ordered& got, std::string_view want);
    // Adopts an error found while reading a nested record.
    void adopt(const std::optional<Error>& nested);

    const std::optional<Error>& firstError() const { return error_; }

private:
    const Ordered* value_;
    std::string record_;
    std::optional<Error> error_;
};

// The JSON kind of a value as the error texts name it: "string", "number", ...
std::string kindName(const Ordered& v);

}  // namespace vpn::json
