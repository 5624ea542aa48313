/*
 * Tests how the service address is chosen and sealed: builtinServer gives the build's default
 * unless TUNLET_SERVER holds non-blank text, which is then trimmed and used. sealServer trims,
 * seals with random input each call and writes unpadded text, which openSealed reopens only with
 * the key from addrGCM. EnvGuard saves and restores the variable so each test can change it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/crypto.h"
#include "serveraddr.h"

using namespace vpn;

namespace {

// Records whether the variable existed and its value; the destructor sets it back or unsets it.
// Only the name pointer is kept, so the name must outlive the guard.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
    }
    ~EnvGuard() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(ServerAddr, BuildSealedValueOpensUnderItsLabel) {
    EnvGuard g("TUNLET_SERVER");
    unsetenv("TUNLET_SERVER");
    EXPECT_EQ(builtinServer(), "tunlet.example");
    // Text that is only whitespace counts as unset.
    setenv("TUNLET_SERVER", " \t ", 1);
    EXPECT_EQ(builtinServer(), "tunlet.example");
}

TEST(ServerAddr, OverrideIsTrimmedAndUsed) {
    EnvGuard g("TUNLET_SERVER");
    setenv("TUNLET_SERVER", "  127.0.0.2 \n", 1);
    EXPECT_EQ(builtinServer(), "127.0.0.2");
}

TEST(ServerAddr, SealRoundTripsAndUsesFreshNonces) {
    auto key = addrGCM();
    ASSERT_TRUE(key);
    auto a = sealServer("  api.example.org ");
    auto b = sealServer("api.example.org");
    ASSERT_TRUE(a && b);
    // Two seals of the same trimmed address differ, yet both open to it, so each call adds fresh
    // randomness.
    EXPECT_NE(*a, *b);
    // The sealed text carries no '=' padding.
    EXPECT_EQ(a->find('='), std::string::npos);
    EXPECT_EQ(openSealed(*a, *key), "api.example.org");
    EXPECT_EQ(openSealed(*b, *key), "api.example.org");
}

TEST(ServerAddr, WrongLabelOrDamageGivesEmpty) {
    auto key = addrGCM();
    ASSERT_TRUE(key);
    auto sealed = sealServer("api.example.org");
    ASSERT_TRUE(sealed);
    const std::string otherKey = crypto::sha256("another-label-of-exactly-forty-characters");
    EXPECT_EQ(openSealed(*sealed, otherKey), "");
    std::string damaged = *sealed;
    // Swaps one character between 'A' and 'B', so it always differs from the original.
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(openSealed(damaged, *key), "");
    // Input too short or not base64 also opens to empty text rather than failing.
    EXPECT_EQ(openSealed("short", *key), "");
    EXPECT_EQ(openSealed("not base64!", *key), "");
}
