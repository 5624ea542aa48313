// The installer download against its baselines, side by side in one run:
// download with resume support plus the digest check, against the curl
// command fetching the same file from the same stand-in service over
// loopback; and the file digest against the crypto library's own SHA-256 over
// the same bytes in memory. scripts/bench.sh prints the throughput ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

#include "buildinfo.h"
#include "download.h"
#include "fakes/service/fake_service.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/scratch.h"
#include "support/update_source.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 32u << 20;

// One stand-in source and one installer file for every benchmark of the run.
struct Bench {
    Bench() {
        std::string bytes(kFileSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
        digest = vpn::test::hexSha256(bytes);
        service.start("127.0.0.90");
        service.reply("GET", "/update/files/setup.exe",
                      vpn::test::ScriptedReply(200, bytes)
                          .withContentType("application/octet-stream")
                          .ranges(vpn::test::RangeMode::honour));
        url = service.baseURL() + "/update/files/setup.exe";
        file = (fs::path(scratch.root()) / "setup.exe").string();
        vpn::test::writeFile(file, bytes);
        memory = std::move(bytes);
    }
    static Bench& get() {
        static Bench b;
        return b;
    }
    std::string target(const char* name) const { return (fs::path(scratch.root()) / name).string(); }

    vpn::test::ScratchDataDir scratch;
    vpn::test::FakeService service;
    vpn::test::ScopedEnv trust{vpn::build::kExtraCAEnv, service.caPemPath()};
    std::string url;
    std::string digest;
    std::string file;    // the same bytes on disk
    std::string memory;  // and in memory
};

void BM_UpdateDownloadAndVerify(benchmark::State& state) {
    Bench& b = Bench::get();
    const std::string target = b.target("client-download.exe");
    vpn::otaProgress progress;
    vpn::UpdateEnv env;
    env.progress = &progress;
    for (auto _ : state) {
        fs::remove(target);
        if (auto st = vpn::resumableDownload(b.url, target, b.digest, kFileSize, env); !st) {
            state.SkipWithError(st.error().text.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_UpdateDownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
    Bench& b = Bench::get();
    vpn::platform::Command curl;
    curl.args = {"curl", "-sS", "--fail", "--cacert", b.service.caPemPath(), "-o", b.target("curl-download.exe"),
                 b.url};
    for (auto _ : state) {
        auto r = vpn::platform::runCaptured(curl);
        if (!r || !r->status.success()) {
            state.SkipWithError(r ? r->output.c_str() : r.error().text.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256File(benchmark::State& state) {
    Bench& b = Bench::get();
    for (auto _ : state) {
        auto d = vpn::sha256File(b.file);
        if (!d || *d != b.digest) {
            state.SkipWithError("wrong digest");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's own rate: 16 KiB updates, as its speed test's largest block.
void BM_OpenSslSha256(benchmark::State& state) {
    Bench& b = Bench::get();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        for (std::size_t off = 0; off < b.memory.size(); off += 16384) {
            EVP_DigestUpdate(ctx.get(), b.memory.data() + off, std::min<std::size_t>(16384, b.memory.size() - off));
        }
        EVP_DigestFinal_ex(ctx.get(), out, &n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
