/*
 * Primitive integer codecs of the rule-set format, working on std::string bytes. The put functions
 * append to the caller's buffer. ByteReader reads from a string_view and advances pos_ only when a
 * read succeeds.
 */
#include "bytes.h"

namespace srs {

// LEB128 stores the low 7 bits per byte, with the high bit set on every byte but the last; 300
// becomes 0xAC 0x02.
void putUvarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void putUint64BE(std::string& out, std::uint64_t v) {
    // Most significant byte first.
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void putUint16BE(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

bool ByteReader::byte(std::uint8_t& out) {
    if (pos_ >= data_.size()) return false;
    out = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
}

bool ByteReader::uvarint(std::uint64_t& out) {
    std::uint64_t value = 0;
    // shift takes the values 0, 7, …, 63, so at most ten bytes are read.
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t b = 0;
        if (!byte(b)) return false;
        // The tenth byte may carry only the top bit of a 64-bit value.
        if (shift == 63 && b > 1) return false;
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            out = value;
            return true;
        }
    }
    // Ten bytes all carrying the continuation bit do not fit 64 bits.
    return false;
}

bool ByteReader::uint64BE(std::uint64_t& out) {
    // Comparing the remaining length against the width avoids adding to pos_; pos_ only grows
    // through successful reads, so it never passes data_.size().
    if (data_.size() - pos_ < 8) return false;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
    pos_ += 8;
    out = v;
    return true;
}

bool ByteReader::uint16BE(std::uint16_t& out) {
    if (data_.size() - pos_ < 2) return false;
    out = static_cast<std::uint16_t>((static_cast<std::uint8_t>(data_[pos_]) << 8) |
                                     static_cast<std::uint8_t>(data_[pos_ + 1]));
    pos_ += 2;
    return true;
}

bool ByteReader::bytes(std::uint64_t n, std::string& out) {
    // n comes from untrusted varints, so it is checked against the bytes left rather than added to
    // pos_, where a huge n could wrap.
    if (n > data_.size() - pos_) return false;
    out.assign(data_.substr(pos_, n));
    pos_ += n;
    return true;
}

}  // namespace srs
