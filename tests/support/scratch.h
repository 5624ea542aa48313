// Test support: a private temporary folder that "ProgramData" points at for
// the life of the fixture, so every test has its own empty data folder.
#pragma once

#include <string>

namespace vpn::test {

class ScratchDataDir {
public:
    ScratchDataDir();
    ~ScratchDataDir();
    ScratchDataDir(const ScratchDataDir&) = delete;
    ScratchDataDir& operator=(const ScratchDataDir&) = delete;

    const std::string& root() const { return root_; }  // what "ProgramData" names
    std::string dataDir() const;                         // root + "/Tunlet"

private:
    std::string root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace vpn::test
