#include "guiservices.h"

#include "startup.h"
#include "store.h"

namespace vpn {

GuiServices guiServices() {
    GuiServices s;
    s.pruneImportedNodes = [] { pruneImportedNodes(); };
    s.migrateLegacyStartupTask = [] { migrateLegacyStartupTask(); };
    return s;
}

}  // namespace vpn
