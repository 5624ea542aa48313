/*
 * Builds and reads the domain part of a rule set. domainKeys turns the domain and suffix lists
 * into reversed keys that end in marker bytes. encodeDomainSet lays the sorted keys out as a
 * breadth-first trie: one label byte and one 0-bit per child edge, a 1-bit closing each node, and
 * a separate leaves bitmap for the nodes where a key ends. decodeDomainSet rebuilds every node's
 * string from the bitmaps and labels and returns the leaf nodes. entryOfKey and entryMatches read
 * a key back as an exact, suffix or root match.
 */
#include "domain_set.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>

namespace srs {
namespace {

// Lead bytes 0xF0–0xF7 give 4, 0xE0–0xEF give 3, and 0xC2–0xDF give 2. Everything else gives 1,
// including 0xF8 and above, 0xC0, 0xC1 and stray continuation bytes.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the character at s[i]; a malformed sequence counts byte by byte.
std::size_t charLength(std::string_view s, std::size_t i) {
    const std::size_t n = utf8Length(static_cast<unsigned char>(s[i]));
    // A sequence cut off by the end of the text counts as one byte.
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return 1;
    }
    return n;
}

// Bit k lives in word k / 64 at bit k % 64, least significant first. append adds bits in sequence;
// set marks an arbitrary bit and grows the words as needed.
class Bitmap {
public:
    void append(bool bit) {
        if (count_ % 64 == 0) words_.push_back(0);
        if (bit) words_.back() |= std::uint64_t{1} << (count_ % 64);
        ++count_;
    }
    void set(std::size_t k) {
        if (words_.size() <= k / 64) words_.resize(k / 64 + 1, 0);
        words_[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    void writeTo(std::string& out) const {
        // The word count is written as a varint, then each word as 8 big-endian bytes.
        putUvarint(out, words_.size());
        for (std::uint64_t w : words_) putUint64BE(out, w);
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t count_ = 0;
};

vpn::Result<std::vector<std::uint64_t>> readWords(ByteReader& in) {
    std::uint64_t count = 0;
    if (!in.uvarint(count)) return vpn::Error("unexpected EOF");
    std::vector<std::uint64_t> words;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t w = 0;
        if (!in.uint64BE(w)) return vpn::Error("unexpected EOF");
        words.push_back(w);
    }
    return words;
}

bool bitAt(const std::vector<std::uint64_t>& words, std::size_t k) {
    // Bits beyond the stored words read as 0.
    return k / 64 < words.size() && ((words[k / 64] >> (k % 64)) & 1U) != 0;
}

// Walks the label bitmap breadth first: node i's child edges are the 0-bits
// before its closing 1-bit, and children are numbered in the order met.
vpn::Result<std::vector<std::string>> nodeKeys(const std::vector<std::uint64_t>& bitmap, const std::string& labels) {
    // Node 0 is the root with the empty string. New nodes are appended as their edges are met,
    // which reproduces the numbering encodeDomainSet's queue assigned.
    std::vector<std::string> keys{""};
    std::size_t bit = 0;
    std::size_t label = 0;
    const std::size_t totalBits = bitmap.size() * 64;
    for (std::size_t node = 0; node < keys.size(); ++node) {
        for (;; ++bit) {
            if (bit >= totalBits) return vpn::Error("domain set: label bitmap ends inside a node");
            if (bitAt(bitmap, bit)) break;
            if (label >= labels.size()) return vpn::Error("domain set: more edges than labels");
            keys.push_back(keys[node] + labels[label++]);
        }
        ++bit;
    }
    // Every label byte must belong to exactly one edge.
    if (label != labels.size()) return vpn::Error("domain set: labels left over");
    return keys;
}

}  // namespace

// Reversal works by whole UTF-8 characters, so "a.cn" becomes "nc.a" while a multi-byte character
// keeps its byte order.
std::string reverseChars(std::string_view s) {
    std::string out(s.size(), '\0');
    std::size_t end = s.size();
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = charLength(s, i);
        end -= n;
        std::copy_n(s.data() + i, n, out.data() + end);
        i += n;
    }
    return out;
}

std::vector<std::string> domainKeys(const std::vector<std::string>& domains,
                                    const std::vector<std::string>& suffixes, int version) {
    // seen removes repeats across both lists, with suffixes handled before domains.
    std::set<std::string> seen;
    std::vector<std::string> keys;
    for (const std::string& s : suffixes) {
        if (!seen.insert(s).second) continue;
        if (!s.empty() && s.front() == '.') {
            // The marker is prepended before reversing so that it becomes the key's last byte:
            // ".cn" gives "nc.\r".
            keys.push_back(reverseChars(std::string(1, kPrefixLabel) + s));
        } else if (version == 1) {
            keys.push_back(reverseChars(s));
            keys.push_back(reverseChars(std::string(1, kPrefixLabel) + "." + s));
            // ".x" is marked seen so that a later ".x" suffix does not add its key a second time.
            seen.insert("." + s);
        } else {
            keys.push_back(reverseChars(std::string(1, kRootLabel) + s));
        }
    }
    for (const std::string& d : domains) {
        if (seen.insert(d).second) keys.push_back(reverseChars(d));
    }
    std::sort(keys.begin(), keys.end());
    // encodeDomainSet needs unique keys, so any duplicates left after the seen checks are removed
    // here.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string encodeDomainSet(const std::vector<std::string>& sortedKeys) {
    struct Span {
        std::size_t lo, hi, column;
    };
    Bitmap leaves;
    Bitmap labelBitmap;
    std::string labels;
    // The example keys "ab" and "ac" give labels "abc", label bits 0 1 0 0 1 1 1, and leaves at
    // nodes 2 and 3. An empty key list gives a single closing bit and no labels.
    std::deque<Span> queue{{0, sortedKeys.size(), 0}};
    for (std::size_t node = 0; !queue.empty(); ++node) {
        Span s = queue.front();
        queue.pop_front();
        // Every key in a span shares its first column bytes. A key exactly that long equals the
        // shared prefix; because the keys are sorted and unique, it can only be the first key.
        // Once it is dropped, every remaining key has a byte at column.
        if (s.lo < s.hi && sortedKeys[s.lo].size() == s.column) {
            leaves.set(node);
            ++s.lo;
        }
        for (std::size_t i = s.lo; i < s.hi;) {
            const char b = sortedKeys[i][s.column];
            std::size_t j = i;
            while (j < s.hi && sortedKeys[j][s.column] == b) ++j;
            labels += b;
            labelBitmap.append(false);
            queue.push_back({i, j, s.column + 1});
            i = j;
        }
        labelBitmap.append(true);
    }
    // The reserved byte is always written as 0; decoding reads it without checking it.
    std::string out(1, '\0');  // reserved
    leaves.writeTo(out);
    labelBitmap.writeTo(out);
    putUvarint(out, labels.size());
    out += labels;
    return out;
}

vpn::Result<std::vector<std::string>> decodeDomainSet(ByteReader& in) {
    std::uint8_t reserved = 0;
    if (!in.byte(reserved)) return vpn::Error("unexpected EOF");
    auto leaves = readWords(in);
    if (!leaves) return leaves.error();
    auto bitmap = readWords(in);
    if (!bitmap) return bitmap.error();
    std::uint64_t labelCount = 0;
    std::string labels;
    if (!in.uvarint(labelCount) || !in.bytes(labelCount, labels)) return vpn::Error("unexpected EOF");
    auto nodes = nodeKeys(*bitmap, labels);
    if (!nodes) return nodes.error();
    std::vector<std::string> keys;
    // Any leaf bit that points past the last node is rejected.
    for (std::size_t k = 0; k < leaves->size() * 64; ++k) {
        if (!bitAt(*leaves, k)) continue;
        if (k >= nodes->size()) return vpn::Error("domain set: leaf outside the trie");
        keys.push_back((*nodes)[k]);
    }
    // Breadth-first order is not lexicographic, so the result is sorted again.
    std::sort(keys.begin(), keys.end());
    return keys;
}

DomainEntry entryOfKey(std::string_view key) {
    if (!key.empty() && key.back() == kPrefixLabel) {
        // The marker is stripped and the rest reversed back, so "nc.\r" gives the suffix ".cn".
        return {DomainEntry::Kind::suffix, reverseChars(key.substr(0, key.size() - 1))};
    }
    if (!key.empty() && key.back() == kRootLabel) {
        return {DomainEntry::Kind::root, reverseChars(key.substr(0, key.size() - 1))};
    }
    return {DomainEntry::Kind::exact, reverseChars(key)};
}

bool entryMatches(const DomainEntry& entry, std::string_view name) {
    auto endsWith = [&](std::string_view tail) {
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    };
    switch (entry.kind) {
    case DomainEntry::Kind::exact:
        return name == entry.text;
    case DomainEntry::Kind::suffix:
        // A suffix matches by plain string ending: ".cn" matches "a.cn" but not "cn".
        return endsWith(entry.text);
    case DomainEntry::Kind::root:
        // A root key matches only at a label boundary: "cn" matches "cn" and "a.cn" but not "acn".
        return name == entry.text || endsWith("." + entry.text);
    }
    return false;
}

bool domainSetMatches(const std::vector<std::string>& keys, std::string_view name) {
    // Linear scan that converts each key to an entry and tests it.
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return entryMatches(entryOfKey(k), name); });
}

}  // namespace srs
