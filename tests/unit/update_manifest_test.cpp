/*
 * Tests version parsing and comparison, the exact bytes a manifest signature covers, JSON decoding
 * of a served manifest, and signature checks with TestSigner keys. manifestSigningBytes writes a
 * Manifest in a fixed key order with the sig field blanked. verifyManifest checks the base64
 * signature against those bytes under a base64 public key, so a changed field, or a key or
 * signature of the wrong form, fails. A served manifest verifies only if decoding reproduces the
 * signed fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "manifest.h"
#include "support/signing.h"
#include "version.h"

using namespace vpn;

namespace {

// Every field is populated, so changing any one of them in the tests below alters the signed
// bytes.
Manifest sample() {
    Manifest m;
    m.Version = "1.2.0";
    m.Notes = "修复若干问题";
    m.Client =
        Asset{"Tunlet-Setup-1.2.0.exe", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 31457280};
    m.Server = Asset{"server-1.2.0.tar.gz", "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752", 1024};
    return m;
}

}  // namespace

// Only one lower-case v is stripped, so the first part of "V1.2.3" and "vv1.2" fails as a number
// and gives 0. Blanks around each part are trimmed and signs are accepted. Empty or non-numeric
// parts become 0, and everything after the second dot forms the third part, so "3.4" gives 0.
TEST(Versions, ParseTakesThreePartsWithAnOptionalLowerCaseV) {
    struct Case {
        const char* text;
        std::array<std::int64_t, 3> want;
    } cases[] = {
        {"v1.2.10", {1, 2, 10}}, {"1.2", {1, 2, 0}},        {"1.2.3.4", {1, 2, 0}}, {"V1.2.3", {0, 2, 3}},
        {"vv1.2", {0, 2, 0}},    {" 1 .\t2. 3", {1, 2, 3}}, {"1..3", {1, 0, 3}},    {"1.x.3", {1, 0, 3}},
        {"", {0, 0, 0}},         {"+4.-1.0", {4, -1, 0}},   {"1.2.", {1, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVer(c.text), c.want) << c.text;
}

// Compares the three parsed numbers in order, so 1.10 beats 1.9. Inputs that parse alike, such as
// 1.2 and 1.2.0, are newer in neither direction.
TEST(Versions, NewerComparesPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool aNewer;
        bool bNewer;
    } cases[] = {
        {"v1.2.10", "1.2.9", true, false},                                      // numbers, not text
        {"1.2", "1.2.0", false, false},    {"1.2.3.4", "1.2.0", false, false},  // 3.4 is no integer
        {"1.2.3", "1.2.3", false, false},  {"2", "1.99.99", true, false},
        {"1.10.0", "1.9.0", true, false},  {"V2.0.0", "1.0.0", false, true},  // an upper-case V spoils the first part
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verGreater(c.a, c.b), c.aNewer) << c.a << " vs " << c.b;
        EXPECT_EQ(verGreater(c.b, c.a), c.bNewer) << c.b << " vs " << c.a;
    }
}

TEST(ManifestSigning, SignedMessageHasFixedOrderEscapesAndAnEmptySig) {
    Manifest m;
    m.Version = "1.2.0";
    m.Notes = "修复 <b> & é\xE2\x80\xA8\xE2\x80\xA9\x01\"\\\n\r\t\b\x1f";
    m.Client = Asset{"setup.exe", "AB01", 123};
    m.Server = Asset{"s.tgz", "cd", -1};
    m.Sig = "c2lnbmF0dXJl";
    const std::string want =
        "{\"version\":\"1.2.0\","
        "\"notes\":\"\xE4\xBF\xAE\xE5\xA4\x8D \\u003cb\\u003e \\u0026 \xC3\xA9\\u2028\\u2029\\u0001\\\"\\\\\\n\\r\\t"
        "\\u0008\\u001f\","
        "\"client\":{\"file\":\"setup.exe\",\"sha256\":\"AB01\",\"size\":123},"
        "\"server\":{\"file\":\"s.tgz\",\"sha256\":\"cd\",\"size\":-1},"
        "\"sig\":\"\"}";
    EXPECT_EQ(manifestSigningBytes(m), want);
}

// "Version" and "SIG" fill their fields despite the case, while "extra" and "arch" vanish from the
// signed bytes. The absent server asset is written with empty strings and size 0, and Sig is
// decoded yet still blanked in the signing bytes.
TEST(ManifestSigning, UnknownKeysAreDroppedAndKeysMatchWithoutCase) {
    auto m = decodeManifest(R"({"Version":"1.2.0","notes":"n","extra":[1,2],
        "client":{"file":"a.exe","sha256":"aa","size":5,"arch":"x64"},"SIG":"c2ln"})");
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->Sig, "c2ln");
    EXPECT_EQ(manifestSigningBytes(*m),
              R"({"version":"1.2.0","notes":"n","client":{"file":"a.exe","sha256":"aa","size":5},)"
              R"("server":{"file":"","sha256":"","size":0},"sig":""})");
}

// Type mismatches name the struct, the field and the expected type, and a number in a string field
// also quotes its value.
TEST(ManifestSigning, DecodingReportsBadJsonAndWrongTypes) {
    EXPECT_FALSE(decodeManifest("not json"));
    auto typed = decodeManifest(R"({"version":5})");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text, "json: cannot unmarshal number 5 into field Manifest.version of type string");
    auto size = decodeManifest(R"({"client":{"size":"big"}})");
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().text, "json: cannot unmarshal string into field Asset.size of type int");
}

// Decoding the served JSON must reproduce every signed field, or a correctly signed manifest would
// fail the check.
TEST(ManifestSignature, VerifiesWithTheSigningKeyOnly) {
    test::TestSigner signer;
    test::TestSigner other;
    const Manifest m = signer.signedCopy(sample());
    EXPECT_TRUE(verifyManifest(signer.publicKeyText(), m));
    EXPECT_FALSE(verifyManifest(other.publicKeyText(), m));

    // The served document goes through decoding before the check.
    auto served = decodeManifest(test::manifestJson(m));
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_TRUE(verifyManifest(signer.publicKeyText(), *served));
}

TEST(ManifestSignature, AnyChangedByteIsRefused) {
    test::TestSigner signer;
    const Manifest good = signer.signedCopy(sample());
    Manifest notes = good;
    // XOR with 1 flips the lowest bit of the first notes byte, showing that a one-bit change is
    // enough to fail.
    notes.Notes[0] = static_cast<char>(notes.Notes[0] ^ 1);
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), notes));
    Manifest size = good;
    size.Client.Size += 1;
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), size));
    Manifest server = good;
    server.Server.File = "other.tar.gz";
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), server));
}

// Keys one byte short or long, empty, or not base64 fail for every manifest, including a signed
// empty one. Signatures that are not base64, 63 bytes long or empty also fail.
TEST(ManifestSignature, KeysAndSignaturesOfTheWrongFormAreRefused) {
    test::TestSigner signer;
    const Manifest good = signer.signedCopy(sample());
    const std::string key31 = text::base64Encode(signer.publicKey().substr(0, 31), text::B64::std);
    const std::string key33 = text::base64Encode(signer.publicKey() + "x", text::B64::std);
    for (const Manifest& m : {good, signer.signedCopy(Manifest{}), signer.signedCopy(sample())}) {
        EXPECT_FALSE(verifyManifest(key31, m));
        EXPECT_FALSE(verifyManifest(key33, m));
        EXPECT_FALSE(verifyManifest("", m));
        EXPECT_FALSE(verifyManifest("not base64!", m));
    }
    Manifest badSig = good;
    badSig.Sig = "***";
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), badSig));
    Manifest shortSig = good;
    shortSig.Sig = text::base64Encode(std::string(63, 'x'), text::B64::std);
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), shortSig));
    Manifest noSig = good;
    noSig.Sig.clear();
    EXPECT_FALSE(verifyManifest(signer.publicKeyText(), noSig));
}
