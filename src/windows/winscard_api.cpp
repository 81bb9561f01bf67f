/*
 * Binds winscard.dll once into a table shared by the process. loadWinscard has to succeed before
 * winscard hands the table out; after a failure the flag stays false, so a later call tries again.
 */
#include "windows/winscard_api.h"

#include "windows/system_library.h"

namespace {

constinit WinscardApi entries{};
constinit bool loaded = false;

// Stops at the first export that does not resolve, which can leave earlier entries filled. The
// loaded flag, not the table's content, tells whether the entries may be used.
bool resolveEntries(HMODULE library, WinscardApi& api) {
    return resolveExport(library, "SCardEstablishContext", api.establishContext) &&
           resolveExport(library, "SCardReleaseContext", api.releaseContext) &&
           resolveExport(library, "SCardIsValidContext", api.isValidContext) &&
           resolveExport(library, "SCardGetStatusChangeA", api.getStatusChange) &&
           resolveExport(library, "SCardConnectA", api.connect) &&
           resolveExport(library, "SCardReconnect", api.reconnect) &&
           resolveExport(library, "SCardDisconnect", api.disconnect) &&
           resolveExport(library, "SCardBeginTransaction", api.beginTransaction) &&
           resolveExport(library, "SCardEndTransaction", api.endTransaction) &&
           resolveExport(library, "SCardCancel", api.cancel) &&
           resolveExport(library, "SCardListReadersA", api.listReaders) &&
           resolveExport(library, "SCardStatusA", api.status) &&
           resolveExport(library, "SCardTransmit", api.transmit) &&
           resolveExport(library, "SCardControl", api.control) && resolveExport(library, "g_rgSCardT0Pci", api.t0Pci) &&
           resolveExport(library, "g_rgSCardT1Pci", api.t1Pci);
}

}  // namespace

bool loadWinscard() {
    if (loaded) return true;
    UniqueLibrary library = loadSystemLibrary(L"winscard.dll");
    loaded = library && resolveEntries(library.get(), entries);
    // The bound pointers lead into the library, so it must outlive this local handle.
    if (loaded) keepLoaded(library);
    return loaded;
}

const WinscardApi* winscard() {
    return loaded ? &entries : nullptr;
}
