// srs-compile: turns a plain-text domain or address list into a binary rule
// set at build time.
//
//   srs-compile site|ip SOURCE OUTPUT [--format-version N]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "source_text.h"
#include "writer.h"

namespace {

constexpr const char* kUsage = "usage: srs-compile site|ip SOURCE OUTPUT [--format-version N]\n";

struct Options {
    std::string kind, source, output;
    int version = 1;
};

// Splits the arguments into the one option and three positionals, in any order. "--format-version"
// takes exactly one digit, so 0 to 9 pass here and the writer checks the range later. As the last
// argument with no value after it, the flag counts as a positional, which makes four and fails.
bool parseOptions(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format-version" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (v.size() != 1 || v[0] < '0' || v[0] > '9') return false;
            o.version = v[0] - '0';
        } else {
            positional.push_back(args[i]);
        }
    }
    // The first positional picks the list kind; any other word, or a count other than three, makes
    // main print the usage.
    if (positional.size() != 3 || (positional[0] != "site" && positional[0] != "ip")) return false;
    o.kind = positional[0];
    o.source = positional[1];
    o.output = positional[2];
    return true;
}

vpn::Result<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return vpn::Error("open " + path + ": cannot read");
    std::ostringstream ss;
    // Reading through the stream buffer copies the file byte for byte, since it was opened in
    // binary mode.
    ss << in.rdbuf();
    return ss.str();
}

// Writes the output whole; a partial file is removed so the build never
// picks up a damaged rule set.
vpn::Status writeWhole(const std::string& path, const std::string& data) {
    {
        // The stream lives in its own block so it is closed before the partial file is removed
        // below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out && out.write(data.data(), static_cast<std::streamsize>(data.size())) && out.flush()) return {};
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing; the write error is reported
    // either way.
    std::filesystem::remove(path, ec);
    return vpn::Error("write " + path + ": failed");
}

vpn::Status run(const Options& o) {
    auto text = readWhole(o.source);
    if (!text) return text.error();
    // Both parsers return one rule, compiled as a one-rule set; parse errors get the source path
    // as a prefix.
    auto rule = o.kind == "site" ? srs::siteRuleFromText(*text) : srs::ipRuleFromText(*text);
    if (!rule) return vpn::wrap(o.source, rule.error());
    auto file = srs::compileRuleSet({*rule}, o.version);
    if (!file) return file.error();
    return writeWhole(o.output, *file);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), o)) {
        std::fputs(kUsage, stderr);
        // Exit code 2 marks bad arguments, 1 a failed compile and 0 success.
        return 2;
    }
    if (auto st = run(o); !st) {
        std::fprintf(stderr, "srs-compile: %s\n", st.error().text.c_str());
        return 1;
    }
    return 0;
}
