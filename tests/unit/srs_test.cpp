/*
 * Tests the rule-set compiler and reader. Domain lists become version-dependent reversed keys that
 * encode to fixed bytes and decode back, IP lists become sorted merged ranges, and rules become a
 * payload that compileRuleSet wraps in a four-byte header plus a zlib stream. readRuleSet reverses
 * this and reports exact errors for damaged input. Text lists parse into rules, the embedded
 * domestic site and address sets are checked for shape and sample answers, and writeRules stores
 * both into the rules folder. Local helpers turn hex text into bytes, inflate and deflate zlib
 * data and print ranges.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paths.h"
#include "rulesets.h"
#include "srs/domain_set.h"
#include "srs/ip_set.h"
#include "srs/reader.h"
#include "srs/source_text.h"
#include "srs/writer.h"
#include "support/scratch.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

// Skips spaces and newlines and joins nibbles high-first, so "0A" gives one byte of value 10; an
// odd trailing nibble is dropped, and characters other than hex digits are not checked.
std::string hexBytes(std::string_view hex) {
    std::string out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        // OR-ing with 0x20 lowers an uppercase letter, so 'A' and 'a' both give 10.
        const unsigned v = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = value * 16 + v;
        if (++nibbles == 2) {
            out += static_cast<char>(value);
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

std::string repeatByte(int n, char b) { return std::string(static_cast<std::size_t>(n), b); }

// Inflates into a fixed 1 MiB buffer; a larger payload or any zlib failure yields a marker text,
// so the comparison that follows fails visibly.
std::string inflate(std::string_view compressed) {
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK) {
        return "<inflate failed>";
    }
    out.resize(size);
    return out;
}

std::string zlibOf(const std::string& payload) {
    // compressBound gives room for the worst case, so compress2 at level 9 fits; its result is not
    // checked.
    std::string out(compressBound(payload.size()), '\0');
    uLongf size = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
              payload.size(), 9);
    out.resize(size);
    return out;
}

std::vector<std::string> rangeTexts(const std::vector<srs::IpRange>& ranges) {
    std::vector<std::string> out;
    // Prints each range as "from-to" using the library's own address formatting.
    for (const auto& r : ranges) out.push_back(srs::formatAddress(r.from) + "-" + srs::formatAddress(r.to));
    return out;
}

// The next address of the same family; wraps to zero after the last.
std::string addressAfter(std::string a) {
    for (std::size_t i = a.size(); i-- > 0;) {
        if (++reinterpret_cast<unsigned char&>(a[i]) != 0) break;
    }
    return a;
}

// A parse failure gives an empty string, which is passed to the caller as is.
std::string addr(std::string_view text) {
    auto a = srs::parseAddress(text);
    return a ? *a : std::string();
}

// The three matchers worked out by hand in the format's notes.
const std::string kMatcherExample1V2 =
    "00 01 0000000000000050 01 0000000000001B2A 06 6E632E61620A";
const std::string kMatcherExample1V1 =
    "00 01 00000000000000B0 01 0000000000006B2A 07 6E632E61622E0D";
const std::string kMatcherExample2V2 =
    "00 01 0000000000180100 01 000001D5554B5554 14 6D6E6F6363 2E2E0D656C67706F6D6F6167780A65";

}  // namespace

// For each case the encoded keys must equal the hex bytes exactly, decoding must give back the
// same keys, and the reader must end with nothing left; versions 2 and 3 share the same bytes.
TEST(SrsDomainSet, MatchesKnownAnswers) {
    struct Case {
        std::vector<std::string> domains, suffixes;
        int version;
        std::string hex;
    } cases[] = {
        {{"a.cn"}, {"b.cn"}, 2, kMatcherExample1V2},
        {{"a.cn"}, {"b.cn"}, 3, kMatcherExample1V2},
        {{"a.cn"}, {"b.cn"}, 1, kMatcherExample1V1},
        {{"example.com"}, {".cn", "google.com"}, 2, kMatcherExample2V2},
    };
    for (const auto& c : cases) {
        const std::string got = srs::encodeDomainSet(srs::domainKeys(c.domains, c.suffixes, c.version));
        EXPECT_EQ(got, hexBytes(c.hex)) << "version " << c.version << ", first domain " << c.domains[0];
        srs::ByteReader in(got);
        auto keys = srs::decodeDomainSet(in);
        ASSERT_TRUE(keys) << keys.error().text;
        EXPECT_EQ(*keys, srs::domainKeys(c.domains, c.suffixes, c.version));
        EXPECT_TRUE(in.atEnd());
    }
}

TEST(SrsDomainSet, BareSuffixTakesTwoKeysInVersion1AndOneRootKeyLater) {
    const std::vector<std::string> suffixes{"b.cn", ".c.cn", ".b.cn", "b.cn"};
    // Keys are names reversed, output sorted and without duplicates: an exact domain has no mark,
    // a dotted suffix ends in ".\r", and a bare suffix gives the exact key plus ".\r" in version 1
    // but a single key ending in "\n" from version 2.
    EXPECT_EQ(srs::domainKeys({"a.cn", "b.cn"}, suffixes, 1),
              (std::vector<std::string>{"nc.a", "nc.b", "nc.b.\r", "nc.c.\r"}));
    EXPECT_EQ(srs::domainKeys({"a.cn", "b.cn"}, suffixes, 2),
              (std::vector<std::string>{"nc.a", "nc.b\n", "nc.b.\r", "nc.c.\r"}));

    // Names are reversed by character, not by byte.
    EXPECT_EQ(srs::domainKeys({}, {"例子.cn"}, 2), (std::vector<std::string>{"nc.子例\n"}));
}

// A bare suffix matches itself and its subdomains but not "xb.cn"; a dotted suffix matches only
// subdomains; an exact domain matches only itself; versions 1 and 2 answer alike.
TEST(SrsDomainSet, MatchesAsTheEngineDoes) {
    const std::vector<std::string> domains{"a.cn"};
    const std::vector<std::string> suffixes{"b.cn", ".c.cn", ".alibaba"};
    struct Case {
        const char* name;
        bool match;
    } cases[] = {
        {"a.cn", true},    {"x.a.cn", false}, {"b.cn", true},    {"x.b.cn", true},      {"xb.cn", false},
        {"c.cn", false},   {"x.c.cn", true},  {"x.y.c.cn", true}, {"alibaba", false},   {"x.alibaba", true},
        {"cn", false},     {"b.cn.org", false},
    };
    for (int version : {1, 2}) {
        const std::string set = srs::encodeDomainSet(srs::domainKeys(domains, suffixes, version));
        srs::ByteReader in(set);
        auto keys = srs::decodeDomainSet(in);
        ASSERT_TRUE(keys) << keys.error().text;
        for (const auto& c : cases) {
            EXPECT_EQ(srs::domainSetMatches(*keys, c.name), c.match) << c.name << " in version " << version;
        }
    }
}

TEST(SrsIpSet, MergesAdjacentAndOverlappingRangesIpv4First) {
    auto set = srs::buildIpSet({"2001:db8::/32", "10.0.0.0/8", "1.0.2.0/23", "1.0.1.0/24", "1.0.1.7",
                                "11.0.0.0/8", "192.168.1.77/16", "::ffff:1.2.3.4", "255.255.255.0/24",
                                "255.255.255.255", "2001:db8:1::/48", "1.0.5.0/24"});
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_EQ(rangeTexts(*set), (std::vector<std::string>{
                                    "1.0.1.0-1.0.3.255",
                                    "1.0.5.0-1.0.5.255",
                                    "10.0.0.0-11.255.255.255",
                                    "192.168.0.0-192.168.255.255",
                                    "255.255.255.0-255.255.255.255",
                                    "::ffff:1.2.3.4-::ffff:1.2.3.4",
                                    "2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff",
                                }));
    EXPECT_EQ((*set)[5].from.size(), 16U);  // a mapped address stays IPv6

    // A /0 swallows every other entry of its family, but the two families never merge.
    auto all = srs::buildIpSet({"8.8.8.0/24", "0.0.0.0/0", "::/0", "::1"});
    ASSERT_TRUE(all);
    EXPECT_EQ(rangeTexts(*all), (std::vector<std::string>{"0.0.0.0-255.255.255.255",
                                                          "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}));
}

TEST(SrsIpSet, RefusesMalformedEntries) {
    // One bad entry refuses the whole set, quoting the entry; a missing or leading-zero prefix, a
    // zone id, a trailing space and a hostname are all refused.
    for (const char* bad : {"", "1.2.3", "1.2.3.4/33", "2001:db8::/129", "1.2.3.4/", "1.2.3.4/-1", "1.2.3.4/08",
                            "fe80::1%eth0", "1.2.3.4 ", "example.com"}) {
        auto set = srs::buildIpSet({"1.0.0.0/24", bad});
        ASSERT_FALSE(set) << '"' << bad << '"';
        EXPECT_EQ(set.error().text, std::string("invalid IP address or prefix: \"") + bad + "\"");
    }
}

TEST(SrsWriter, EncodesTheFullWorkedPayload) {
    srs::Rule sites;
    sites.domain = {"a.cn"};
    sites.domainSuffix = {"b.cn"};
    srs::Rule ips;
    ips.ipCidr = {"1.0.1.0/24", "1.0.2.0/23", "2001:db8::/32"};
    ips.invert = true;
    srs::Rule port;
    port.port = {443};
    srs::Rule tcp;
    tcp.network = {"tcp"};
    srs::Rule either;
    either.type = srs::RuleType::logical;
    either.mode = srs::LogicalMode::any;
    either.rules = {port, tcp};

    // The expected bytes reuse kMatcherExample1V2 for the sites rule and pad each IPv6 range end
    // with repeatByte to its full sixteen bytes.
    const std::string expected =
        hexBytes("03 00 02" + kMatcherExample1V2 + "FF 00") +
        hexBytes("00 06 01 0000000000000002 04 01000100 04 010003FF") +
        hexBytes("10 20010DB8") + repeatByte(12, '\0') + hexBytes("10 20010DB8") + repeatByte(12, '\xFF') +
        hexBytes("FF 01") + hexBytes("01 01 02 00 09 01 01BB FF 00 00 01 01 03 746370 FF 00 00");

    // The rules are the sites rule, the inverted IP rule and a logical any over port and network,
    // encoded as version 2.
    auto payload = srs::encodePayload({sites, ips, either}, 2);
    ASSERT_TRUE(payload) << payload.error().text;
    EXPECT_EQ(*payload, expected);
}

TEST(SrsWriter, FileIsMagicVersionThenZlibOfThePayload) {
    srs::Rule r;
    r.domainSuffix = {"cn"};
    for (int version : {1, 2, 3}) {
        auto file = srs::compileRuleSet({r}, version);
        ASSERT_TRUE(file) << file.error().text;
        ASSERT_GT(file->size(), 6U);
        // The header is "SRS" followed by the version as a single byte, and the zlib stream starts
        // at offset 4.
        EXPECT_EQ(file->substr(0, 4), std::string("SRS") + static_cast<char>(version));
        EXPECT_EQ(file->substr(4, 2), hexBytes("78 DA"));  // best compression
        EXPECT_EQ(inflate(file->substr(4)), *srs::encodePayload({r}, version));
    }
    // Version 1 writes the legacy two keys for the bare suffix, later versions one.
    EXPECT_EQ(*srs::encodePayload({r}, 1),
              hexBytes("01 00 02") + srs::encodeDomainSet({"nc", "nc.\r"}) + hexBytes("FF 00"));
    EXPECT_EQ(*srs::encodePayload({r}, 2), hexBytes("01 00 02") + srs::encodeDomainSet({"nc\n"}) + hexBytes("FF 00"));
}

// Versions 0 and 5 are refused with the number in the text; a rule with no conditions and a rule
// with a bad prefix also fail to compile.
TEST(SrsWriter, RefusesUnknownVersionsAndEmptyRules) {
    srs::Rule r;
    r.domainSuffix = {"cn"};
    EXPECT_EQ(srs::compileRuleSet({r}, 0).error().text, "unknown rule-set version: 0");
    EXPECT_EQ(srs::compileRuleSet({r}, 5).error().text, "unknown rule-set version: 5");
    EXPECT_EQ(srs::compileRuleSet({srs::Rule{}}, 1).error().text, "missing conditions");
    srs::Rule badIp;
    badIp.ipCidr = {"1.2.3.4/40"};
    EXPECT_FALSE(srs::compileRuleSet({badIp}, 1));
}

TEST(SrsReader, ReadsBackWhatTheWriterWrote) {
    srs::Rule sites;
    sites.domain = {"a.cn"};
    sites.domainSuffix = {"b.cn", ".c.cn"};
    sites.domainKeyword = {"taobao"};
    srs::Rule ips;
    ips.ipCidr = {"240e::/20", "1.0.2.0/23", "1.0.1.0/24"};
    ips.invert = true;
    srs::Rule port;
    port.port = {443, 8443};
    srs::Rule both;
    both.type = srs::RuleType::logical;
    both.rules = {port, ips};

    // Compiled as version 1, so the bare suffix "b.cn" comes back as an exact key plus a suffix
    // key.
    auto file = srs::compileRuleSet({sites, ips, both}, 1);
    ASSERT_TRUE(file) << file.error().text;
    auto read = srs::readRuleSet(*file);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->version, 1);
    ASSERT_EQ(read->rules.size(), 3U);

    const srs::DecodedRule& r0 = read->rules[0];
    ASSERT_EQ(r0.items.size(), 2U);
    EXPECT_EQ(r0.items[0].code, srs::kItemDomain);
    EXPECT_EQ(r0.items[1].code, srs::kItemDomainKeyword);
    EXPECT_EQ(r0.items[1].strings, std::vector<std::string>{"taobao"});
    std::vector<srs::DomainEntry> entries;
    for (const auto& k : r0.items[0].domainKeys) entries.push_back(srs::entryOfKey(k));
    using K = srs::DomainEntry::Kind;
    // Domain and suffix lists share one domain item, sorted by key, while keywords get their own
    // item.
    EXPECT_EQ(entries, (std::vector<srs::DomainEntry>{
                           {K::exact, "a.cn"}, {K::exact, "b.cn"}, {K::suffix, ".b.cn"}, {K::suffix, ".c.cn"}}));
    EXPECT_FALSE(r0.invert);

    const srs::DecodedRule& r1 = read->rules[1];
    // item returns nullptr when the rule has no item with that code.
    ASSERT_NE(r1.item(srs::kItemIpCidr), nullptr);
    EXPECT_EQ(rangeTexts(r1.item(srs::kItemIpCidr)->ranges),
              (std::vector<std::string>{"1.0.1.0-1.0.3.255", "240e::-240e:fff:ffff:ffff:ffff:ffff:ffff:ffff"}));
    EXPECT_TRUE(r1.invert);

    const srs::DecodedRule& r2 = read->rules[2];
    EXPECT_EQ(r2.type, srs::RuleType::logical);
    // A logical rule left at its default mode reads back as all, and invert stays on the nested
    // rule alone.
    EXPECT_EQ(r2.mode, srs::LogicalMode::all);
    ASSERT_EQ(r2.rules.size(), 2U);
    EXPECT_EQ(r2.rules[0].item(srs::kItemPort)->numbers, (std::vector<std::uint16_t>{443, 8443}));
    EXPECT_TRUE(r2.rules[1].invert);
    EXPECT_FALSE(r2.invert);
}

TEST(SrsReader, RefusesDamagedFiles) {
    // A valid one-rule payload, compressed; each case below damages the header, the zlib stream or
    // the payload inside it.
    const std::string good = zlibOf(hexBytes("01 00 03 01 01 61 FF 00"));
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {"SR", "invalid sing-box rule-set file"},
        {"SRT\x01" + good, "invalid sing-box rule-set file"},
        {"SRS\x04" + good, "unsupported version: 4"},
        {"SRS\x01" + good.substr(0, good.size() - 6), "zlib: unexpected EOF"},
        {"SRS\x01" + hexBytes("78 DA FF FF FF FF"), "zlib: invalid compressed data"},
        {"SRS\x01" + zlibOf(hexBytes("01 02")), "unknown rule type: 2"},
        {"SRS\x01" + zlibOf(hexBytes("01 00 03 01 01 61 30")), "unknown rule item type: 48, last type: 3"},
        {"SRS\x01" + zlibOf(hexBytes("01 01 02 00 00")), "unknown logical mode: 2"},
        {"SRS\x01" + zlibOf(hexBytes("02 00 03 01 01 61 FF 00")), "unexpected EOF"},
        {"SRS\x01" + zlibOf(hexBytes("01 00 03 01 05 61 FF 00")), "unexpected EOF"},
        {"SRS\x01" + zlibOf(hexBytes("01 00 06 02 0000000000000000 FF 00")), "invalid IP set version: 2"},
        {"SRS\x01" + zlibOf(hexBytes("01 00 02 00 00 00 00 FF 00")), "domain set: label bitmap ends inside a node"},
        {"SRS\x01" + zlibOf(hexBytes("01 00 02 00 00 01 0000000000000000 00 FF 00")),
         "domain set: more edges than labels"},
    };
    // The error text must match exactly, including the engine's own wording.
    for (const auto& c : cases) {
        auto read = srs::readRuleSet(c.file);
        ASSERT_FALSE(read) << c.error;
        EXPECT_EQ(read.error().text, c.error);
    }
    // Bytes after the last rule are left unread, as the engine leaves them.
    auto trailing = srs::readRuleSet("SRS\x01" + zlibOf(hexBytes("01 00 03 01 01 61 FF 00 EE EE")));
    ASSERT_TRUE(trailing) << trailing.error().text;
    EXPECT_EQ(trailing->rules.size(), 1U);
}

TEST(SrsSource, ReadsListsWithCommentsAndReportsTheBadLine) {
    // A # starts a comment anywhere on a line; blank lines are skipped, surrounding spaces and a
    // CR before the newline are trimmed, and punycode labels are accepted.
    auto site = srs::siteRuleFromText("# head\n\ncn\n  baidu.com  # search\n.example.cn\r\nxn--fiqs8s\n");
    ASSERT_TRUE(site) << site.error().text;
    EXPECT_EQ(site->domainSuffix, (std::vector<std::string>{"cn", "baidu.com", ".example.cn", "xn--fiqs8s"}));

    auto ip = srs::ipRuleFromText("1.0.1.0/24\n# v6\n240e::/20 # carrier\n");
    ASSERT_TRUE(ip) << ip.error().text;
    EXPECT_EQ(ip->ipCidr, (std::vector<std::string>{"1.0.1.0/24", "240e::/20"}));

    for (const char* bad : {"Baidu.com", "a..b", "a.b.", "a b", "..x", ".", "a_b.com"}) {
        auto r = srs::siteRuleFromText(std::string("cn\n# note\n") + bad + "\n");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text, std::string("line 3: invalid domain suffix: \"") + bad + "\"");
    }
    EXPECT_EQ(srs::ipRuleFromText("1.0.1.0/24\n1.0.1.0/99\n").error().text,
              "line 2: invalid IP address or prefix: \"1.0.1.0/99\"");
    // A source with only comments and blank lines is an error, not an empty rule.
    EXPECT_EQ(srs::siteRuleFromText("# nothing\n\n").error().text, "the source holds no entries");
}

TEST(EmbeddedRules, SiteSetHoldsDomesticDomains) {
    // The embedded site set is a version 1 file holding one rule with only a domain item.
    ASSERT_EQ(geositeRules().substr(0, 4), std::string_view("SRS\x01", 4));
    auto read = srs::readRuleSet(geositeRules());
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->rules.size(), 1U);
    const auto* item = read->rules[0].item(srs::kItemDomain);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(read->rules[0].items.size(), 1U);
    struct Case {
        const char* name;
        bool match;
    } cases[] = {
        {"cn", true},         {"example.cn", true},  {"com.cn", true},        {"baidu.com", true},
        {"www.baidu.com", true}, {"qq.com", true},   {"www.taobao.com", true}, {"google.com", false},
        {"example.org", false}, {"notbaidu.com", false}, {"baidu.com.example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(srs::domainSetMatches(item->domainKeys, c.name), c.match) << c.name;
}

// Besides the samples, checks the embedded address set: IPv4 ranges come before IPv6, and within a
// family each range ends before the next starts with at least one address between them.
TEST(EmbeddedRules, AddressSetHoldsSortedDisjointDomesticRanges) {
    ASSERT_EQ(geoipRules().substr(0, 4), std::string_view("SRS\x01", 4));
    auto read = srs::readRuleSet(geoipRules());
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->rules.size(), 1U);
    const auto* item = read->rules[0].item(srs::kItemIpCidr);
    ASSERT_NE(item, nullptr);
    const auto& ranges = item->ranges;
    ASSERT_GT(ranges.size(), 1000U);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const auto& prev = ranges[i - 1];
        const auto& next = ranges[i];
        ASSERT_LE(prev.from.size(), next.from.size()) << "IPv4 after IPv6 at " << i;
        if (prev.from.size() == next.from.size()) {
            // Same-length byte strings compare lexicographically, which is numeric order for
            // addresses.
            ASSERT_LT(prev.to, next.from) << "overlap at " << i;
            // addressAfter(prev.to) equal to next.from would mean two touching ranges that should
            // have been merged.
            EXPECT_NE(addressAfter(prev.to), next.from) << "adjacent ranges left apart at " << i;
        }
    }
    struct Case {
        const char* address;
        bool inside;
    } cases[] = {
        {"223.5.5.5", true}, {"114.114.114.114", true}, {"240e::1", true},
        {"8.8.8.8", false},  {"1.1.1.1", false},        {"127.0.0.1", false}, {"2001:4860:4860::8888", false},
    };
    for (const auto& c : cases) EXPECT_EQ(srs::ipSetContains(ranges, addr(c.address)), c.inside) << c.address;
}

TEST(WriteRules, WritesBothFilesWholeIntoTheRulesFolder) {
    test::ScratchDataDir scratch;
    const std::string dir = rulesDir();
    // The scratch directory starts without the data folder, so writeRules has to create the
    // folders it needs.
    ASSERT_FALSE(fs::exists(dataDir()));

    for (int round = 0; round < 2; ++round) {
        auto st = writeRules();
        ASSERT_TRUE(st) << st.error().text;
        EXPECT_EQ(test::readFile(joinPath(dir, "geosite-cn.srs")), geositeRules());
        EXPECT_EQ(test::readFile(joinPath(dir, "geoip-cn.srs")), geoipRules());
        for (const char* name : {"geosite-cn.srs", "geoip-cn.srs"}) {
            EXPECT_EQ(fs::status(joinPath(dir, name)).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read)
                << name;
        }
        // Exactly two entries, so no temporary files are left beside the rule files.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
        // The second round replaces files that already exist, with other bits.
        fs::permissions(joinPath(dir, "geoip-cn.srs"), fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        // Gives the second round a file with narrower permissions and one with stale content; both
        // must come back whole and readable by others.
        test::writeFile(joinPath(dir, "geosite-cn.srs"), "stale content");
    }
    // The rules folder itself is created with owner rwx and read-execute for group and others.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

TEST(WriteRules, ReportsAFolderThatCannotBeMade) {
    test::ScratchDataDir scratch;
    // A plain file where the rules folder belongs makes folder creation fail.
    test::writeFile(rulesDir(), "a file where the folder belongs");
    auto st = writeRules();
    ASSERT_FALSE(st);
    // rfind at position 0 tests that the error text starts with "mkdir <path>: ", and the next
    // check shows the file was left untouched.
    EXPECT_EQ(st.error().text.rfind("mkdir " + rulesDir() + ": ", 0), 0U) << st.error().text;
    EXPECT_EQ(test::readFile(rulesDir()), "a file where the folder belongs");
}
