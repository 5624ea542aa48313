// The update check: fetch the signed manifest from the active node's update
// source, verify it against a trusted key, and decide under the operator's
// minimum version, pinned version and English notes what there is to install.
#pragma once

#include <string>

#include "common/result.h"
#include "manifest.h"
#include "store.h"
#include "uireply.h"
#include "updateenv.h"

namespace vpn {

struct updateInfo {
    bool Available = false;
    std::string Version;
    std::string Notes;
    std::string NotesEN;
    bool Forced = false;
    bool IsRollback = false;
    vpn::Asset Asset;     // the manifest's client installer
    std::string BaseURL;  // the update source it came from
};

// "https://server:port" of the active node, the port being its update port
// or 8443. Fails with "未选择节点" when no node is saved.
Result<std::string> updateBaseURL(const Store& store);

// The update-signing key, from trusted sources only, first hit wins: the key
// the build embeds; the key of the active node when it is login-backed (the
// operator delivered it with the sign-in); the pinned key in the store; and
// for a login-backed node only, base + "/update/pubkey", pinned when it is a
// 32-byte key. A key that came with an imported link is never used, and no
// key is fetched for such a node. Empty when there is none.
std::string updatePubKey(const std::string& base, const Store& store, const UpdateEnv& env = {});

// The version the operator pinned (base + "/update/pin"), whatever the
// reply's status; empty when the source cannot be reached.
std::string fetchPin(const std::string& base, const UpdateEnv& env = {});

Result<updateInfo> otaCheck(const UpdateEnv& env = {});

// The user agreement the page shows above the update button.
extern const char* const kUpdateAgreementZH;
extern const char* const kUpdateAgreementEN;

// GET /api/update/check: always status 200, {"available": false, "error"}
// when the check failed.
UiReply handleUpdateCheck(const UpdateEnv& env = {});

}  // namespace vpn
