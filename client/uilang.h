// The language of the native side's texts and of the account-status request,
// kept in the data folder's "ui-lang" file.
#pragma once

#include <atomic>

namespace vpn {

// True for English, false (the start value) for Chinese.
extern std::atomic<bool> uiEnglish;

// Sets uiEnglish from the file: exactly "en" (blanks around it ignored)
// means English, anything else Chinese; a missing or unreadable file leaves
// the flag unchanged.
void loadSavedUILang();
// loadSavedUILang the first time only, so an early status request honours
// the saved language too.
void loadSavedUILangOnce();

}  // namespace vpn
