/*
 * Calls the program's own DllMain with the attach and detach reasons; one process-wide flag makes
 * a repeated attach, or a detach without an attach, do nothing.
 */
#include "support/attach.h"

#include "support/sandbox.h"
#include "support/win32_error.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

bool attached = false;

}  // namespace

void attachDriver() {
    if (attached) return;
    requireSuccess(DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr), "the attach chain");
    keepAttachedFolders();
    // Set last, so an attach that throws can be tried again.
    attached = true;
}

void detachDriver() {
    if (attached) DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_DETACH, nullptr);
    attached = false;
}
