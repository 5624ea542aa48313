/*
 * Gives each fixture its own temporary folder as "ProgramData" and, on destruction, restores the
 * earlier value or its absence. readFile and writeFile are whole-file helpers in binary mode.
 */
#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vpn::test {

ScratchDataDir::ScratchDataDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vpnclient-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    if (const char* prev = std::getenv("ProgramData")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    setenv("ProgramData", root_.c_str(), 1);
}

ScratchDataDir::~ScratchDataDir() {
    if (hadPrevious_) setenv("ProgramData", previous_.c_str(), 1);
    else unsetenv("ProgramData");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

std::string ScratchDataDir::dataDir() const { return (std::filesystem::path(root_) / "Tunlet").string(); }

// A missing or unreadable file yields an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // Parent folders are created first, so a path inside a fresh data folder can be written
    // directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vpn::test
