// Stand-ins for what the tests of this folder have in common.
#pragma once

#include <map>
#include <string>

#include "support/patch.h"

// Decides what GetProcAddress finds under a name, in whichever library. Null makes the function missing.
class FakeExports : Pinned {
public:
    template <typename Function>
    void set(const std::string& name, Function* function) {
        functions_[name] = reinterpret_cast<void*>(function);
    }

    void hide(const std::string& name) { functions_[name] = nullptr; }

private:
    static void* WINAPI find(HMODULE library, const char* name) {
        if (const auto fake = current_->functions_.find(name); fake != current_->functions_.end()) return fake->second;
        return current_->patch_.original<decltype(find)>()(library, name);
    }

    static inline FakeExports* current_;
    ScopedValue<FakeExports*> registration_{current_, this};
    std::map<std::string, void*> functions_;
    ImportPatch patch_{"GetProcAddress", find};
};

// Wine runs every process in session 1.
template <DWORD Session>
ImportPatch runInSession() {
    return ImportPatch(
        "ProcessIdToSessionId", +[](DWORD, DWORD* session) -> BOOL {
            *session = Session;
            return TRUE;
        });
}

template <DWORD Major, DWORD Minor>
LONG WINAPI windowsVersion(RTL_OSVERSIONINFOW* version) {
    version->dwMajorVersion = Major;
    version->dwMinorVersion = Minor;
    return 0;
}
