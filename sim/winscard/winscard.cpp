// The PC/SC functions that the DLL exports.
#define WINSCARDAPI
#define WINSCARDDATA
#include <windows.h>
#include <winscard.h>

#include <cstdio>
#include <utility>

#include "winscard/handles.h"
#include "winscard/readers.h"

using namespace sim;

namespace {

constexpr DWORD kPollMilliseconds = 2;
constexpr DWORD kPresenceBits = SCARD_STATE_UNKNOWN | SCARD_STATE_EMPTY | SCARD_STATE_PRESENT;
constexpr int kEventCounterShift = 16;

LONG guarded(const auto& work) {
    try {
        work();
        return SCARD_S_SUCCESS;
    } catch (const PcscError& error) {
        return static_cast<LONG>(error.code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "simulator: %s\n", error.what());
        return SCARD_F_INTERNAL_ERROR;
    }
}

void demand(bool condition, LONG error = SCARD_E_INVALID_PARAMETER) {
    if (!condition) throw PcscError(error);
}

void demandDisposition(DWORD disposition) {
    demand(disposition <= SCARD_EJECT_CARD, SCARD_E_INVALID_VALUE);
}

// Without a buffer only the length is told.
void giveOut(ByteView bytes, void* buffer, DWORD* length) {
    if (length == nullptr) return;
    const DWORD capacity = std::exchange(*length, bytes.size());
    if (buffer == nullptr) return;
    demand(capacity != SCARD_AUTOALLOCATE);
    demand(capacity >= bytes.size(), SCARD_E_INSUFFICIENT_BUFFER);
    std::ranges::copy(bytes, static_cast<uint8_t*>(buffer));
}

Bytes multiString(const std::vector<std::string>& texts) {
    Bytes bytes;
    for (const std::string& text : texts) append(bytes, bytesOf(text + '\0'));
    bytes.push_back(0);
    return bytes;
}

Bytes inputOf(const void* data, DWORD size) {
    demand(data != nullptr || size == 0);
    return copyOf({static_cast<const uint8_t*>(data), size});
}

DWORD eventStateOf(SCARD_READERSTATEA& reader) {
    const std::shared_ptr<Terminal> terminal = findTerminal(reader.szReader);
    if (!terminal) return SCARD_STATE_UNKNOWN;
    const Presence presence = terminal->presence();
    DWORD state = DWORD{presence.cardEvents} << kEventCounterShift;
    reader.cbAtr = 0;
    if (!presence.cardPresent) return state | SCARD_STATE_EMPTY;
    reader.cbAtr = std::min(presence.atr.size(), sizeof reader.rgbAtr);
    std::copy_n(presence.atr.begin(), reader.cbAtr, reader.rgbAtr);
    if (presence.inUse) state |= presence.exclusive ? SCARD_STATE_EXCLUSIVE : SCARD_STATE_INUSE;
    return state | SCARD_STATE_PRESENT;
}

// True when the reader is not as the caller thinks. A caller that gives no event counter is not held to one.
bool refresh(SCARD_READERSTATEA& reader) {
    reader.dwEventState = SCARD_STATE_IGNORE;
    if ((reader.dwCurrentState & SCARD_STATE_IGNORE) != 0) return false;
    demand(reader.szReader != nullptr, SCARD_E_INVALID_VALUE);
    reader.dwEventState = eventStateOf(reader);
    const DWORD difference = reader.dwEventState ^ reader.dwCurrentState;
    const bool countsEvents = reader.dwCurrentState >> kEventCounterShift != 0;
    const bool changed = (difference & kPresenceBits) != 0 || (countsEvents && difference >> kEventCounterShift != 0);
    if (changed) reader.dwEventState |= SCARD_STATE_CHANGED;
    return changed;
}

void connect(CardHandle& card, DWORD shareMode, DWORD protocols, DWORD disposition, DWORD* activeProtocol) {
    demand(activeProtocol != nullptr);
    demand(shareMode >= SCARD_SHARE_EXCLUSIVE && shareMode <= SCARD_SHARE_DIRECT, SCARD_E_INVALID_VALUE);
    demandDisposition(disposition);
    card.terminal->connect(card.link, shareMode, protocols, disposition);
    *activeProtocol = card.link.protocol;
}

}  // namespace

extern "C" {

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

LONG WINAPI SCardEstablishContext(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    return guarded([&] {
        demand(context != nullptr);
        demand(scope <= SCARD_SCOPE_SYSTEM, SCARD_E_INVALID_VALUE);
        stayLoaded();
        *context = openContext();
    });
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
    return guarded([&] { closeContext(context); });
}

LONG WINAPI SCardIsValidContext(SCARDCONTEXT context) {
    return guarded([&] { contextOf(context); });
}

LONG WINAPI SCardCancel(SCARDCONTEXT context) {
    return guarded([&] { ++contextOf(context)->cancellations; });
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
    return guarded([&] {
        if (context != 0) contextOf(context);
        demand(length != nullptr);
        giveOut(multiString(terminalNames()), readers, length);
    });
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA readers, DWORD count) {
    return guarded([&] {
        const std::shared_ptr<Context> owner = contextOf(context);
        demand(readers != nullptr || count == 0);
        const unsigned cancellations = owner->cancellations;
        const ULONGLONG start = GetTickCount64();
        while (std::ranges::count_if(std::span(readers, count), refresh) == 0) {
            demand(owner->cancellations == cancellations, SCARD_E_CANCELLED);
            demand(timeout == INFINITE || GetTickCount64() - start < timeout, SCARD_E_TIMEOUT);
            Sleep(kPollMilliseconds);
        }
    });
}

LONG WINAPI SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols, LPSCARDHANDLE handle,
                          LPDWORD activeProtocol) {
    return guarded([&] {
        contextOf(context);
        demand(reader != nullptr && handle != nullptr);
        auto card = std::make_shared<CardHandle>(CardHandle{context, findTerminal(reader)});
        demand(card->terminal != nullptr, SCARD_E_UNKNOWN_READER);
        connect(*card, shareMode, protocols, SCARD_LEAVE_CARD, activeProtocol);
        *handle = addCardHandle(card);
    });
}

LONG WINAPI SCardReconnect(SCARDHANDLE handle, DWORD shareMode, DWORD protocols, DWORD initialization,
                           LPDWORD activeProtocol) {
    DWORD unwanted = 0;
    return guarded([&] {
        connect(*cardOf(handle), shareMode, protocols, initialization, activeProtocol ? activeProtocol : &unwanted);
    });
}

LONG WINAPI SCardDisconnect(SCARDHANDLE handle, DWORD disposition) {
    return guarded([&] {
        demandDisposition(disposition);
        closeCardHandle(handle, disposition);
    });
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE handle) {
    return guarded([&] {
        const std::shared_ptr<CardHandle> card = cardOf(handle);
        card->terminal->beginTransaction(card->link);
    });
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE handle, DWORD disposition) {
    return guarded([&] {
        const std::shared_ptr<CardHandle> card = cardOf(handle);
        demandDisposition(disposition);
        card->terminal->endTransaction(card->link, disposition);
    });
}

LONG WINAPI SCardStatusA(SCARDHANDLE handle, LPSTR names, LPDWORD namesLength, LPDWORD state, LPDWORD protocol,
                         LPBYTE atr, LPDWORD atrLength) {
    return guarded([&] {
        const std::shared_ptr<CardHandle> card = cardOf(handle);
        const Bytes answerToReset = card->terminal->status(card->link);
        if (state != nullptr) *state = answerToReset.empty() ? SCARD_ABSENT : SCARD_SPECIFIC;
        if (protocol != nullptr) *protocol = card->link.protocol;
        giveOut(multiString({card->terminal->name()}), names, namesLength);
        giveOut(answerToReset, atr, atrLength);
    });
}

LONG WINAPI SCardTransmit(SCARDHANDLE handle, LPCSCARD_IO_REQUEST sendPci, LPCBYTE command, DWORD commandLength,
                          LPSCARD_IO_REQUEST, LPBYTE answer, LPDWORD answerLength) {
    return guarded([&] {
        const std::shared_ptr<CardHandle> card = cardOf(handle);
        demand(sendPci != nullptr && answer != nullptr && answerLength != nullptr);
        demand(card->link.shareMode != SCARD_SHARE_DIRECT, SCARD_E_PROTO_MISMATCH);
        giveOut(card->terminal->exchange(card->link, {inputOf(command, commandLength)}, sendPci->dwProtocol), answer,
                answerLength);
    });
}

LONG WINAPI SCardControl(SCARDHANDLE handle, DWORD code, LPCVOID input, DWORD inputSize, LPVOID output,
                         DWORD outputSize, LPDWORD returned) {
    return guarded([&] {
        const std::shared_ptr<CardHandle> card = cardOf(handle);
        demand(code != 0 && returned != nullptr && (output != nullptr || outputSize == 0));
        const Bytes answer = card->terminal->exchange(card->link, {inputOf(input, inputSize), {}, code}, 0);
        demand(answer.size() <= outputSize, SCARD_E_INSUFFICIENT_BUFFER);
        *returned = outputSize;
        giveOut(answer, output, returned);
    });
}

}  // extern "C"
