#include "uiconnect.h"

#include "common/text.h"
#include "desktop.h"
#include "link.h"
#include "store.h"

namespace vpn::ui {

void handleImport(const Request& req, Response& res) {
    std::string link = req.method == "POST" ? text::trimSpace(req.body) : std::string();
    if (link.empty()) {
        auto clip = desktopShell().readClipboardText();
        if (clip) link = std::move(*clip);
    }
    auto profile = parseLink(link);
    if (!profile) return writeError(res, 400, profile.error().text);
    if (auto st = saveProfile(*profile); !st) return writeError(res, 500, st.error().text);
    writeJSONc(res, json::Sorted{{"node", profile->Name}, {"ok", true}, {"server", profile->Server}});
}

}  // namespace vpn::ui
