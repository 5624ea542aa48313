// Test support: a stand-in update source. The HTTPS stand-in service, trusted
// through the extra-anchor variable, with a signing key, a published signed
// manifest and files served with ranges, and helpers that save the active
// node pointing at it.
#pragma once

#include <string>

#include "fakes/service/fake_service.h"
#include "manifest.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/signing.h"
#include "updateenv.h"
#include "updateprogress.h"

namespace vpn::test {

// Virtual time, a progress record on it, and the environment the update
// steps take: this client is 1.1.148 and embeds no signing key.
struct UpdateRig {
    UpdateEnv env() {
        UpdateEnv e;
        e.clock = &clock;
        e.progress = &progress;
        e.currentVersion = "1.1.148";
        e.embeddedKey.clear();
        return e;
    }

    FakeClock clock;
    otaProgress progress{clock};
};

class UpdateSource {
public:
    explicit UpdateSource(const std::string& address);

    // Publishes a signed manifest whose client asset is `fileName` holding
    // `content` (digest and size filled in) and serves that file.
    Manifest publish(const std::string& version, const std::string& fileName, const std::string& content,
                     const std::string& notes = "修复若干问题");
    // Serves a manifest exactly as given.
    void publishManifest(const Manifest& m);
    void serveFile(const std::string& name, const std::string& content);
    // Standing replies for the side files; unset ones answer 404.
    void setText(const std::string& name, int status, const std::string& body);

    std::string fileURL(const std::string& name) const;
    int requestsTo(const std::string& path) const;

    FakeService service;
    TestSigner signer;

private:
    ScopedEnv trust_;
};

// Saves and selects a node whose server and update port are the source's:
// a login-backed entry (an account) or an imported link.
void selectLoginNode(const FakeService& s, const std::string& updatePub = "");
void selectImportedNode(const FakeService& s, const std::string& updatePub = "");

std::string hexSha256(const std::string& bytes);

}  // namespace vpn::test
