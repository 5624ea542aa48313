// Byte-level primitives of the rule-set format: LEB128 varints, big-endian
// fixed-width integers, and a bounds-checked cursor for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace srs {

void putUvarint(std::string& out, std::uint64_t v);
void putUint64BE(std::string& out, std::uint64_t v);
void putUint16BE(std::string& out, std::uint16_t v);

// Every read returns false, and consumes nothing useful, when the input ends
// early or a varint does not fit 64 bits; callers turn that into an error.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}

    bool byte(std::uint8_t& out);
    bool uvarint(std::uint64_t& out);
    bool uint64BE(std::uint64_t& out);
    bool uint16BE(std::uint16_t& out);
    bool bytes(std::uint64_t n, std::string& out);

    std::size_t offset() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

}  // namespace srs
