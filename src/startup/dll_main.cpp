// The library has no static initialisers: whatever must exist before the first card call is made here, and taken down
// again when a thread ends and when the library is unloaded. The loader's lock is held throughout.

#include "CRYPTO/random.h"
#include "Norvane/containers/net_records_memo.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/global_lock.h"
#include "TOOL/base/thread_data.h"
#include "TOOL/base/win32.h"
#include "cache/cache_file.h"
#include "cache/kept_image.h"
#include "service/service_client.h"
#include "service/single_logon.h"
#include "trace/trace.h"
#include "windows/event_log.h"
#include "windows/handle_registry.h"
#include "windows/module.h"
#include "windows/pkcs_thread.h"
#include "windows/process.h"
#include "windows/protected_buffer.h"
#include "windows/shared_count.h"
#include "windows/slot_mutex.h"
#include "windows/winscard_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

void vxThreadContextFree(ThreadData& thread) {
    pkcsThreadDetach(thread);
    propThreadDetach(thread);
    traceThreadDetach(thread);
}

// No step can make the attach fail. Those before prop_Init cannot read settings, and use registry values of their own.
void vxProcessAttach() {
    threadDataInit(vxThreadContextFree);
    vxGlobalLockInit();
    loadWinscard();
    rngRegister();
    protMemInit();
    logInit();
    initEventLogger();
    prop_Init();
    vxCacheCreateDir();
}

// A process that is ending gets nothing back: its other threads were stopped wherever they stood, locks in hand.
void vxProcessDetach(bool processTerminating) {
    if (processTerminating) return;
    prop_Final();
    vxSingleLogonFinal();
    protMemFinal();
    srvFinal();
    serviceCheckFinal();
    pkcsThreadFinal();
    cmSlotMutexFinal();
    netRecordsMemoFinal();
    cacheImagesFinal();
    cacheFileFinal();
    sharedCountFinal();
    vxGlobalLockFinal();
    handleRegistryFinal();
    threadDataFinal();
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            moduleState = {.handle = module};
            handleRegistryInit();
            vxProcessAttach();
            moduleState.startupPending = false;
            break;
        case DLL_THREAD_DETACH:
            cmSlotMutexThreadDetach();
            threadDataRelease();
            break;
        case DLL_PROCESS_DETACH:
            moduleState.detaching = true;
            vxProcessDetach(reserved != nullptr);
            break;
        default: break;
    }
    return TRUE;
}
