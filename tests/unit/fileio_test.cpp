/*
 * Tests the file helpers and the secret sealing built on them. writeFileAtomic must create missing
 * parents as 0700, set the requested mode whatever the umask, replace the whole file and leave no
 * temporary file behind. writeNewFileAtomic reports whether it created the file and never
 * overwrites one, and readWholeFile marks a missing file as not found. protectSecret seals a value
 * under a 32-byte machine-key file that it creates on first use, and unprotectSecret opens the
 * value only with that same key.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/protect.h"
#include "support/scratch.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

// Returns the permission bits, or 0xFFFF when stat fails; that value is above 07777, so no
// expected mode can match it.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// Sorted so that comparisons don't depend on the order in which the directory listing returns
// entries.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(FileIO, WriteCreatesPrivateParentsAndAppliesModeDespiteUmask) {
    test::ScratchDataDir scratch;
    const std::string dir = scratch.root() + "/a/b";
    const std::string file = dir + "/f.txt";
    const mode_t old = ::umask(0077);  // would strip 0644 to 0600 if the mode came from open()
    const Status st = platform::writeFileAtomic(file, "one", 0644);
    ::umask(old);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(test::readFile(file), "one");
    EXPECT_EQ(modeOf(file), 0644u);
    // Both missing parents, a and a/b, are created readable only by the owner.
    EXPECT_EQ(modeOf(scratch.root() + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(FileIO, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    test::ScratchDataDir scratch;
    const std::string file = scratch.root() + "/f.txt";
    ASSERT_TRUE(platform::writeFileAtomic(file, std::string(5000, 'x'), 0644));
    // A shorter second write must leave no bytes of the 5000-byte first one and must take the new
    // mode 0600.
    ASSERT_TRUE(platform::writeFileAtomic(file, "short", 0600));
    EXPECT_EQ(test::readFile(file), "short");
    EXPECT_EQ(modeOf(file), 0600u);
    // Only the target remains, so any temporary file used for the replacement is gone.
    EXPECT_EQ(namesIn(scratch.root()), std::vector<std::string>{"f.txt"});
}

TEST(FileIO, WriteUnderAFileFailsWithTheSystemReason) {
    test::ScratchDataDir scratch;
    test::writeFile(scratch.root() + "/plain", "x");
    const Status st = platform::writeFileAtomic(scratch.root() + "/plain/f.txt", "y", 0600);
    ASSERT_FALSE(st);
    // Creating the parent fails because plain is a file; the text names both the step and the
    // path.
    EXPECT_EQ(st.error().text, "mkdir " + scratch.root() + "/plain: not a directory");
}

TEST(FileIO, WriteNewNeverReplaces) {
    test::ScratchDataDir scratch;
    const std::string file = scratch.root() + "/k";
    // The Result carries true when this call created the file.
    auto first = platform::writeNewFileAtomic(file, "first", 0600);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(*first);
    // An existing file is not an error: the call succeeds with false and the first content stays.
    auto second = platform::writeNewFileAtomic(file, "second", 0600);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_FALSE(*second);
    EXPECT_EQ(test::readFile(file), "first");
    EXPECT_EQ(namesIn(scratch.root()), std::vector<std::string>{"k"});
}

TEST(FileIO, ReadMissingIsNotFound) {
    test::ScratchDataDir scratch;
    auto r = platform::readWholeFile(scratch.root() + "/missing");
    ASSERT_FALSE(r);
    // A missing file is told apart from other read failures through isNotFound.
    EXPECT_TRUE(r.error().isNotFound());
    EXPECT_EQ(r.error().text, "file does not exist");
}

TEST(Protect, RoundTripsUnderOneMachineKeyCreatedOnce) {
    test::ScratchDataDir scratch;
    const std::string keyDir = scratch.root() + "/keys";
    auto a = platform::protectSecret("pa55 word", keyDir);
    ASSERT_TRUE(a) << a.error().text;
    const std::string keyFile = keyDir + "/machine-key";
    const std::string key = test::readFile(keyFile);
    // The key is created on first use as 32 bytes readable only by the owner.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(modeOf(keyFile), 0600u);

    auto b = platform::protectSecret("pa55 word", keyDir);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);  // fresh nonce each time
    // The second seal reuses the existing key file unchanged.
    EXPECT_EQ(test::readFile(keyFile), key);
    // The plaintext must not appear in the sealed value.
    EXPECT_EQ(a->find("pa55 word"), std::string::npos);

    auto opened = platform::unprotectSecret(*b, keyDir);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, "pa55 word");
}

TEST(Protect, RefusesDamagedValuesAndOtherKeys) {
    test::ScratchDataDir scratch;
    auto sealed = platform::protectSecret("secret", scratch.root() + "/one");
    ASSERT_TRUE(sealed);
    std::string damaged = *sealed;
    // Flipping one bit must be caught by authentication, and an input too short to hold a sealed
    // value is refused as well.
    damaged[14] = static_cast<char>(damaged[14] ^ 1);
    EXPECT_FALSE(platform::unprotectSecret(damaged, scratch.root() + "/one"));
    EXPECT_FALSE(platform::unprotectSecret("short", scratch.root() + "/one"));

    ASSERT_TRUE(platform::protectSecret("x", scratch.root() + "/two"));  // another machine's key
    // A value sealed under one key folder fails to open under another, with an authentication
    // error.
    auto other = platform::unprotectSecret(*sealed, scratch.root() + "/two");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text, "cipher: message authentication failed");

    // Opening never invents a key.
    EXPECT_FALSE(platform::unprotectSecret(*sealed, scratch.root() + "/three"));
    EXPECT_FALSE(fs::exists(scratch.root() + "/three/machine-key"));
}
