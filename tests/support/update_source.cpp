/*
 * Stands up the HTTPS fake service as an update source. The constructor starts the service and
 * points the extra-CA variable at its certificate. publish signs a manifest and serves it together
 * with the file it names. The select helpers save a node whose server and update port are the
 * service's.
 */
#include "support/update_source.h"

#include <stdexcept>

#include "buildinfo.h"
#include "platform/crypto.h"
#include "store.h"

namespace vpn::test {
namespace {

// Lets the member initializer start the service before trust_ reads its certificate path. This
// works because service is declared before trust_ and so is already constructed.
FakeService& started(FakeService& s, const std::string& address) {
    s.start(address);
    return s;
}

Profile nodeProfile(const FakeService& s, const std::string& updatePub) {
    Profile p;
    p.V = 2;
    p.Name = "stand-in";
    p.Server = s.address();
    p.UUID = "11111111-2222-3333-4444-555555555555";
    p.UpdatePort = s.port();
    p.UpdatePub = updatePub;
    return p;
}

}  // namespace

UpdateSource::UpdateSource(const std::string& address)
    : trust_(build::kExtraCAEnv, started(service, address).caPemPath()) {}

Manifest UpdateSource::publish(const std::string& version, const std::string& fileName, const std::string& content,
                               const std::string& notes) {
    Manifest m;
    m.Version = version;
    m.Notes = notes;
    m.Client = Asset{fileName, hexSha256(content), static_cast<std::int64_t>(content.size())};
    // The server asset is fixed: the digest of the text "server", with size 6, which is its length
    // in bytes.
    m.Server = Asset{"server.tar.gz", hexSha256("server"), 6};
    // Signing happens after every field is set, and the signed copy is what gets served and
    // returned.
    m = signer.signedCopy(m);
    publishManifest(m);
    serveFile(fileName, content);
    return m;
}

void UpdateSource::publishManifest(const Manifest& m) {
    service.reply("GET", "/update/manifest.json", ScriptedReply(200, manifestJson(m)));
}

void UpdateSource::serveFile(const std::string& name, const std::string& content) {
    service.reply("GET", "/update/files/" + name,
                  ScriptedReply(200, content).withContentType("application/octet-stream").ranges(RangeMode::honour));
}

void UpdateSource::setText(const std::string& name, int status, const std::string& body) {
    service.reply("GET", "/update/" + name, ScriptedReply(status, body).withContentType("text/plain"));
}

std::string UpdateSource::fileURL(const std::string& name) const { return service.baseURL() + "/update/files/" + name; }

int UpdateSource::requestsTo(const std::string& path) const {
    int n = 0;
    // Counts only requests whose path equals the argument exactly.
    for (const auto& r : service.requests()) n += r.path == path ? 1 : 0;
    return n;
}

void selectLoginNode(const FakeService& s, const std::string& updatePub) {
    if (!saveLogin(s.address(), "alice", "secret", nodeProfile(s, updatePub))) {
        throw std::runtime_error("saving the login entry failed");
    }
}

void selectImportedNode(const FakeService& s, const std::string& updatePub) {
    if (!saveProfile(nodeProfile(s, updatePub))) throw std::runtime_error("saving the imported node failed");
}

std::string hexSha256(const std::string& bytes) { return crypto::hexLower(crypto::sha256(bytes)); }

}  // namespace vpn::test
