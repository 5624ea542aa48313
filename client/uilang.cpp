/*
 * Keeps the native side's language in an atomic flag and loads it from the saved file, either on
 * demand or once per process.
 */
#include "uilang.h"

#include <mutex>

#include "common/text.h"
#include "paths.h"
#include "platform/fileio.h"

namespace vpn {

// Atomic, so the language route's write and reads on other threads do not race.
std::atomic<bool> uiEnglish{false};

void loadSavedUILang() {
    auto content = platform::readWholeFile(uiLangPath());
    if (!content) return;
    // Comparison is exact after trimming: " en\n" gives English, "EN" or "fr" give Chinese.
    uiEnglish = text::trimSpace(*content) == "en";
}

void loadSavedUILangOnce() {
    static std::once_flag once;
    // call_once runs the load a single time; later calls return at once even if the file changed
    // since.
    std::call_once(once, loadSavedUILang);
}

}  // namespace vpn
