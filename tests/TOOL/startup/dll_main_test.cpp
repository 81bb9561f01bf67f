/*
 * Runs the driver's attach and detach, both by calling DllMain in the test itself and by loading
 * the built DLL, and checks what remains afterwards: heap blocks, module flags, the loaded module
 * and the next free TLS slot. HeapWatch goes in before the attach, so that its balance covers the
 * attach, the use by two threads and the detach. The tests share useTheLibrary, which makes a
 * thread record and sets a thread property, so that there is something to give back.
 */
#include <thread>

#include "PROPERTY/settings.h"
#include "TOOL/base/thread_data.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "windows/module.h"
#include "windows/pkcs_thread.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

// Counts the blocks that src/ holds.
class HeapWatch {
public:
    HeapWatch() { current_ = this; }

    int blocks = 0;

private:
    static void* WINAPI allocate(HANDLE heap, DWORD flags, SIZE_T size) {
        ++current_->blocks;
        return current_->allocation_.original<decltype(HeapAlloc)>()(heap, flags, size);
    }

    static BOOL WINAPI release(HANDLE heap, DWORD flags, void* block) {
        --current_->blocks;
        return current_->release_.original<decltype(HeapFree)>()(heap, flags, block);
    }

    // The replacements are plain callbacks without a context argument, so they reach the counter
    // and the real functions through this pointer.
    static inline HeapWatch* current_;
    ImportPatch allocation_{"HeapAlloc", allocate};
    ImportPatch release_{"HeapFree", release};
};

void useTheLibrary() {
    EXPECT_NE(pkcsGetThreadRec(), nullptr);
    EXPECT_EQ(vxPropSetThreadInt("Silent", 1), VXR_OK);
}

bool isLoaded() {
    return GetModuleHandleW(checkedDllPath().c_str()) != nullptr;
}

// Counts from before the attach, which runs once in a process.
TEST(DllMain, ThreadDetachAndUnloadGiveEverythingBack) {
    if (!inNewProcess()) return;
    const HeapWatch heap;
    attachDriver();
    EXPECT_FALSE(moduleState.startupPending || moduleState.detaching);
    useTheLibrary();
    // DllMain is linked into the test here, so the thread reports its own end by calling it. The
    // empty slot afterwards shows that its record is gone before the thread is.
    std::thread([] {
        useTheLibrary();
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        EXPECT_EQ(tlsGetThreadData(), nullptr);
    }).join();
    // A patch that caught no calls would leave the count at 0 and let the last check pass for
    // nothing.
    EXPECT_GT(heap.blocks, 0);

    detachDriver();
    EXPECT_TRUE(moduleState.detaching);
    EXPECT_EQ(heap.blocks, 0);
}

// Nothing may follow the end of a process in it.
TEST(DllMain, AnEndingProcessReleasesNothing) {
    if (!inNewProcess()) return;
    attachDriver();
    useTheLibrary();
    // A non-null reserved argument tells DLL_PROCESS_DETACH that the process is ending, where null
    // would mean FreeLibrary. The address itself does not matter.
    int processIsEnding = 0;
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, &processIsEnding));
    EXPECT_TRUE(moduleState.detaching);
    EXPECT_TRUE(propIsOn("Silent"));
}

TEST(DllMain, LoadsAndUnloadsWithoutUsingUpThreadSlots) {
    const auto nextSlot = [] {
        const DWORD slot = TlsAlloc();
        // The slot goes back at once, so that the probe uses up none itself.
        TlsFree(slot);
        return slot;
    };
    DWORD afterFirstRound = 0;
    for (int round = 0; round < 3; ++round) {
        UniqueLibrary library(LoadLibraryW(checkedDllPath().c_str()));
        ASSERT_TRUE(library);
        std::thread([] {}).join();
        library.reset();
        EXPECT_FALSE(isLoaded());
        // The baseline is taken after the first round, so slots that a first load takes for good
        // do not count. The two rounds that follow must add none.
        if (round == 0) afterFirstRound = nextSlot();
    }
    EXPECT_EQ(nextSlot(), afterFirstRound);
    EXPECT_TRUE(std::filesystem::is_directory(sandboxFolder() / "Vexor.cache"));
}

// It stays for the rest of the process.
TEST(DllMain, ATracingLibraryStaysInTheProcess) {
    if (!inNewProcess()) return;
    setRegistryDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon\\Authentication\\KVL\\Log", "Enabled", 1);
    // This gives back the one reference that the test took. If the module is still found
    // afterwards, something else holds it.
    ASSERT_TRUE(FreeLibrary(LoadLibraryW(checkedDllPath().c_str())));
    EXPECT_TRUE(isLoaded());
}

}  // namespace
