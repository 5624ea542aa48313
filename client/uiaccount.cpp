#include "uiaccount.h"

#include "login.h"
#include "oauthlogin.h"
#include "serveraddr.h"
#include "store.h"

namespace vpn::ui {

void handleLogin(const Request& req, Response& res, http::Client& client) {
    auto doc = json::parse(req.body);
    std::string username;
    std::string password;
    if (doc) {
        json::Reader r(*doc, "loginRequest");
        r.field("username", username);
        r.field("password", password);
        if (!doc->is_object() || r.firstError()) doc = Error("bad request");
    }
    if (!doc) return writeError(res, 400, "bad request");

    const std::string host = builtinServer();
    if (host.empty()) return writeError(res, 500, "客户端内置服务器地址无效，请重新安装");
    auto profile = loginFetch(host, username, password, client);
    if (!profile) return writeError(res, 400, profile.error().text);
    if (auto st = saveLogin(host, username, password, *profile); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, json::Sorted{{"node", profile->Name}, {"ok", true}});
}

void handleOAuthLogin(const Request&, Response& res) {
    auto outcome = oauthLogin();
    if (!outcome) return writeError(res, 400, outcome.error().text);
    writeJSONc(res, json::Sorted{{"account", outcome->account},
                                 {"kestrelName", outcome->kestrelName},
                                 {"node", outcome->node},
                                 {"ok", true},
                                 {"trialExpiry", outcome->trialExpiry}});
}

void handleOAuthAuthURL(const Request&, Response& res) { writeJSONc(res, json::Sorted{{"url", currentAuthURL()}}); }

}  // namespace vpn::ui
