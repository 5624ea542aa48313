/*
 * Checks whether a byte string is a binary rule-set file the engine would accept and, if not,
 * returns the first reason as text. binaryRuleSetFault checks the four-byte header, inflates the
 * rest with zlib through inflateAll, and hands the inflated bytes to a PayloadReader. The reader
 * walks them once, front to back, with one cursor. It mostly skips over values while checking
 * lengths, counts and a few fixed tags, and it stops at the first fault. Bytes left after the last
 * rule, or after the end of the zlib stream, are not examined.
 */
#include "ruleset.h"

#include <zlib.h>

#include <cstdint>

namespace fake {
namespace {

// Appends the whole inflated stream to out and returns nullopt only when zlib reports
// Z_STREAM_END. A stream cut short ends in Z_BUF_ERROR, because inflate can make no progress with
// no input left, and that is reported as "unexpected EOF". Any other code, such as Z_DATA_ERROR
// for corrupt input, is reported with zlib's own message when it has one.
std::optional<std::string> inflateAll(const std::string& in, std::string& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return "zlib: init failed";
    // zlib's next_in is a non-const pointer, but inflate only reads from it, so the cast does not
    // let the input string be changed.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    // Output is collected in 16 KiB chunks. Each pass appends only the bytes inflate wrote, which
    // is the buffer size minus the space left in avail_out.
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    // The zlib stream state is released on every path before the result code is turned into a
    // message.
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return std::nullopt;
    if (rc == Z_BUF_ERROR) return "unexpected EOF";
    return std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : "invalid data");
}

// Walks the decompressed rules, item by item, the way the reader does.
class PayloadReader {
public:
    // Holds a reference to the data, so the string must outlive the reader. binaryRuleSetFault
    // keeps its payload alive for the whole call.
    explicit PayloadReader(const std::string& data) : d_(data) {}

    // The payload is a varint rule count followed by that many rules, each read at nesting depth
    // 0. Any error gets the rule's index as a prefix, for example "read rule[2]: unexpected EOF".
    std::optional<std::string> rules() {
        std::uint64_t count = 0;
        if (!uvarint(count)) return eof();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto e = rule(0)) return "read rule[" + std::to_string(i) + "]: " + *e;
        }
        return std::nullopt;
    }

private:
    static std::string eof() { return "unexpected EOF"; }

    // Each read goes through here or through skip, and both refuse to move pos_ past the end of
    // d_.
    bool byte(std::uint8_t& b) {
        if (pos_ >= d_.size()) return false;
        b = static_cast<std::uint8_t>(d_[pos_++]);
        return true;
    }

    bool skip(std::uint64_t n) {
        // Compares against the bytes remaining rather than computing pos_ + n, so a huge n from a
        // varint cannot overflow.
        if (n > d_.size() - pos_) return false;
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

    // Reads a little-endian base-128 varint. Each byte adds its low 7 bits, and a clear high bit
    // ends the number. For example, bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. After ten bytes
    // that all carry the continuation bit, it fails.
    bool uvarint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (!byte(b)) return false;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }

    // Reads eight bytes, most significant first. Bytes 00 00 00 00 00 00 01 02 give 0x0102 = 258.
    bool bigEndian64(std::uint64_t& v) {
        v = 0;
        for (int i = 0; i < 8; ++i) {
            std::uint8_t b = 0;
            if (!byte(b)) return false;
            v = (v << 8) | b;
        }
        return true;
    }

    // A varint count n followed by n items of width bytes each. The count is checked against the
    // remaining bytes before n * width is formed, so the product cannot overflow. For width 2 and
    // n = 3, six bytes are skipped.
    bool fixedList(std::uint64_t width) {
        std::uint64_t n = 0;
        return uvarint(n) && n <= (d_.size() - pos_) / width && skip(n * width);
    }

    // A varint count of strings, each a varint length followed by that many bytes, all skipped
    // unread.
    bool stringList() {
        std::uint64_t n = 0;
        if (!uvarint(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t len = 0;
            if (!uvarint(len) || !skip(len)) return false;
        }
        return true;
    }

    static int popcount(std::uint64_t w) { return __builtin_popcountll(w); }

    // The succinct trie: reserved byte, leaves, label bitmap, labels. A trie
    // has one closing 1-bit per node and one label per node but the root.
    std::optional<std::string> domainMatcher() {
        // leafWords and bitmapWords are checked against the remaining bytes divided by 8 first, so
        // the word reads that follow cannot run past the end, and their results are not checked.
        std::uint8_t reserved = 0;
        std::uint64_t leafWords = 0;
        std::uint64_t word = 0;
        if (!byte(reserved) || !uvarint(leafWords) || leafWords > (d_.size() - pos_) / 8) return eof();
        for (std::uint64_t i = 0; i < leafWords; ++i) bigEndian64(word);
        std::uint64_t bitmapWords = 0;
        if (!uvarint(bitmapWords) || bitmapWords > (d_.size() - pos_) / 8) return eof();
        std::uint64_t nodes = 0;
        for (std::uint64_t i = 0; i < bitmapWords; ++i) {
            bigEndian64(word);
            // Every 1-bit in the label bitmap is counted as a node. A bitmap with three set bits
            // therefore needs exactly two label bytes.
            nodes += static_cast<std::uint64_t>(popcount(word));
        }
        std::uint64_t labels = 0;
        if (!uvarint(labels) || !skip(labels)) return eof();
        if (nodes != labels + 1) return "domain set: label bitmap does not match labels";
        return std::nullopt;
    }

    // An address is a varint length that must be 4 or 16, followed by that many bytes.
    std::optional<std::string> address() {
        std::uint64_t len = 0;
        if (!uvarint(len)) return eof();
        if (len != 4 && len != 16) return "invalid address length: " + std::to_string(len);
        if (!skip(len)) return eof();
        return std::nullopt;
    }

    // A version byte that must be 1, then a big-endian 64-bit range count, then two addresses per
    // range. A count larger than the data allows still fails quickly, at the first address read
    // past the end.
    std::optional<std::string> ipSet() {
        std::uint8_t version = 0;
        std::uint64_t ranges = 0;
        if (!byte(version)) return eof();
        if (version != 1) return "unknown ip set version: " + std::to_string(version);
        if (!bigEndian64(ranges)) return eof();
        for (std::uint64_t i = 0; i < ranges; ++i) {
            if (auto e = address()) return e;
            if (auto e = address()) return e;
        }
        return std::nullopt;
    }

    // Dispatches on the item code by payload layout: lists of 2-byte values, string lists, the
    // domain trie, IP sets, lists of single bytes, and codes with no payload. Codes up to 0x14
    // that have no layout here, such as 0x10, fall to the default message.
    std::optional<std::string> item(std::uint8_t code) {
        switch (code) {
            case 0x00:
            case 0x07:
            case 0x09:
                return fixedList(2) ? std::nullopt : std::optional<std::string>(eof());
            case 0x01:
            case 0x03:
            case 0x04:
            case 0x08:
            case 0x0A:
            case 0x0B:
            case 0x0C:
            case 0x0D:
            case 0x0E:
            case 0x0F:
            case 0x11:
                return stringList() ? std::nullopt : std::optional<std::string>(eof());
            case 0x02:
                return domainMatcher();
            case 0x05:
            case 0x06:
                return ipSet();
            case 0x12:
                return fixedList(1) ? std::nullopt : std::optional<std::string>(eof());
            case 0x13:
            case 0x14:
                return std::nullopt;
            default:
                return "stand-in cannot read rule item type: " + std::to_string(code);
        }
    }

    // A default rule is a run of item codes, each followed by its payload, ended by 0xFF, then one
    // invert byte. last records the previous code, so a bad code can be reported with what came
    // before it.
    std::optional<std::string> defaultRule() {
        int items = 0;
        int last = -1;
        for (;;) {
            std::uint8_t code = 0;
            if (!byte(code)) return eof();
            if (code == 0xFF) break;
            // Codes above 0x14 are rejected here, before item is called, so they get this message
            // rather than the one from item.
            if (code > 0x14) {
                return "unknown rule item type: " + std::to_string(code) + ", last type: " + std::to_string(last);
            }
            if (auto e = item(code)) return e;
            last = code;
            ++items;
        }
        std::uint8_t invert = 0;
        // The invert byte is read before the empty check, so "0xFF" with nothing after it reports
        // EOF rather than "missing conditions".
        if (!byte(invert)) return eof();
        if (items == 0) return "missing conditions";
        return std::nullopt;
    }

    // A mode byte of 0 or 1, a varint count of at least one sub-rule, the sub-rules one level
    // deeper, then an invert byte.
    std::optional<std::string> logicalRule(int depth) {
        std::uint8_t mode = 0;
        std::uint64_t count = 0;
        if (!byte(mode)) return eof();
        if (mode > 1) return "unknown logical mode: " + std::to_string(mode);
        if (!uvarint(count)) return eof();
        if (count == 0) return "missing sub rules";
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto e = rule(depth + 1)) return e;
        }
        std::uint8_t invert = 0;
        return byte(invert) ? std::nullopt : std::optional<std::string>(eof());
    }

    // Depths 0 through 32 are accepted. A chain of logical rules that reaches rule(33) fails with
    // the nesting error, which also bounds recursion on hostile input.
    std::optional<std::string> rule(int depth) {
        if (depth > 32) return "rules nested too deeply";
        std::uint8_t type = 0;
        if (!byte(type)) return eof();
        if (type == 0) return defaultRule();
        if (type == 1) return logicalRule(depth);
        return "unknown rule type: " + std::to_string(type);
    }

    const std::string& d_;
    std::size_t pos_ = 0;
};

}  // namespace

// The header is "SRS" plus one version byte. The byte is read as unsigned, so it runs from 0 to
// 255, and any value up to kMaxRuleSetVersion passes, 0 included.
std::optional<std::string> binaryRuleSetFault(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 3, "SRS") != 0) return "invalid sing-box rule-set file";
    const int version = static_cast<std::uint8_t>(bytes[3]);
    if (version > kMaxRuleSetVersion) return "unsupported version: " + std::to_string(version);
    std::string payload;
    // Everything after the four header bytes is treated as one zlib stream.
    if (auto e = inflateAll(bytes.substr(4), payload)) return e;
    return PayloadReader(payload).rules();
}

}  // namespace fake
