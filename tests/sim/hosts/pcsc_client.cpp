// An ordinary PC/SC client that knows nothing of the simulator: sends its arguments to the card in the first reader,
// inside one transaction, and prints each answer. Both are in hexadecimal.
#include <windows.h>
#include <winscard.h>

#include <cstdio>
#include <cstdlib>

#include "support/bytes.h"

static void check(LONG result) {
    if (result == SCARD_S_SUCCESS) return;
    std::printf("error %08lX", result);
    std::exit(1);
}

int main(int argc, char** argv) {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    char readers[256];
    DWORD size = sizeof readers;
    check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    check(SCardListReadersA(context, nullptr, readers, &size));
    check(SCardConnectA(context, readers, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol));
    check(SCardBeginTransaction(card));
    for (int i = 1; i < argc; ++i) {
        const Bytes command = hex(argv[i]);
        BYTE answer[258];
        size = sizeof answer;
        check(SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1, command.data(),
                            command.size(), nullptr, answer, &size));
        std::printf("%s;", toHex({answer, size}).c_str());
    }
    check(SCardEndTransaction(card, SCARD_LEAVE_CARD));
    check(SCardDisconnect(card, SCARD_LEAVE_CARD));
    check(SCardReleaseContext(context));
}
