// The entries of the Windows smart-card library, bound at process attach: all of them or none.
#pragma once

#include "TOOL/base/win32.h"

#include <winscard.h>

struct WinscardApi {
    decltype(&SCardEstablishContext) establishContext;
    decltype(&SCardReleaseContext) releaseContext;
    decltype(&SCardIsValidContext) isValidContext;
    decltype(&SCardGetStatusChangeA) getStatusChange;
    decltype(&SCardConnectA) connect;
    decltype(&SCardReconnect) reconnect;
    decltype(&SCardDisconnect) disconnect;
    decltype(&SCardBeginTransaction) beginTransaction;
    decltype(&SCardEndTransaction) endTransaction;
    decltype(&SCardCancel) cancel;
    decltype(&SCardListReadersA) listReaders;
    decltype(&SCardStatusA) status;
    decltype(&SCardTransmit) transmit;
    decltype(&SCardControl) control;
    const SCARD_IO_REQUEST* t0Pci;
    const SCARD_IO_REQUEST* t1Pci;
};

// True when the library is bound, now or from an earlier call.
bool loadWinscard();

// Null while the library is not bound.
const WinscardApi* winscard();
