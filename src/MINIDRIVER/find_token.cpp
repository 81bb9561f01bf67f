#include "MINIDRIVER/find_token.h"

#include <atomic>

#include "MINIDRIVER/card_state.h"
#include "MINIDRIVER/login_state.h"
#include "PKCS11/token/initialize.h"
#include "TOOL/base/errors.h"
#include "log/log.h"
#include "windows/process.h"
#include "windows/winscard_api.h"

namespace {

constexpr DWORD kStartPollMs = 10;

constexpr TokenCallbacks kCallbacks = {
    .refreshCardState = [](NrvContext& ctx) { return cmUpdateTransactionEx(tokenFromContext(ctx), false); },
    .isSso = [](NrvContext& ctx, PinId pinId) { return IsSSO(tokenFromContext(ctx), pinId); },
    .isSsoActive = [](NrvContext& ctx, PinId pinId) { return cmIsSsoActive(tokenFromContext(ctx), pinId); },
};

void startTokenLayerOnce() {
    enum class Phase : uint8_t { NotStarted, Starting, Started };
    static constinit std::atomic<Phase> phase = Phase::NotStarted;

    if (Phase expected = Phase::NotStarted; phase.compare_exchange_strong(expected, Phase::Starting)) {
        C_Initialize();
        phase = Phase::Started;
    }
    while (phase != Phase::Started) Sleep(kStartPollMs);
}

VxResult askReader(const WinscardApi& api, const CARD_DATA& card, Slot& slot) {
    ByteArray<kMaxAtrSize> atr = {};
    auto atrSize = static_cast<DWORD>(atr.size());
    auto nameSize = static_cast<DWORD>(slot.name.room().size());
    DWORD state = 0;
    DWORD protocol = 0;
    const LONG rv =
        api.status(card.hScard, slot.name.room().data(), &nameSize, &state, &protocol, atr.data(), &atrSize);
    if (rv != SCARD_S_SUCCESS) {
        logMessage("SCardStatus failed", {logHex("rv", rv)});
        return recordScardError(rv);
    }

    const ByteView reported = atMost(atr, atrSize);
    logMessage("SCardStatus", {logString("readerName", slot.name), logHex("state", state), logHex("protocol", protocol),
                               logBytes("atr", reported)});
    slot.activeProtocol = protocol;
    if (!bytesEqual(reported, {card.pbAtr, card.cbAtr}) || !slot.atr.assign(reported)) return SCARD_E_UNKNOWN_CARD;
    return VXR_OK;
}

// The services that run in session 0 act for whoever their thread impersonates. Other processes act for their session.
CallerIdentity identifyCaller() {
    if (isLsassProcess() || isSvchostProcess() || !isRemoteSession()) return MakeUniqueReaderName();
    CallerIdentity caller = {.sessionId = getSessionId(), .remote = true};
    caller.clientName = getWtsClientName(caller.sessionId);
    caller.extendedName = remoteReaderSuffix(caller.sessionId, caller.clientName);
    return caller;
}

void nameReader(Token& token) {
    PathString& name = token.slot.uniqueName;
    name = token.slot.name;
    (void)name.append(token.caller.extendedName.view().substr(0, name.room().size() - name.size()));
    logMessage("Unique reader name", {logString("uniqueName", name)});
    if (token.caller.remote) {
        logMessage("Impersonation of remote caller. Remote client machine name",
                   {logString("szClientName", token.caller.clientName)});
    }
}

}  // namespace

VxResult cmFindToken(CARD_DATA& card, bool serverMode, OwnedToken& token) {
    LogScope log("cmMain", __func__,
                 {logPtr("card", &card), logPtr("card->hScard", card.hScard), logPtr("card->hSCardCtx", card.hSCardCtx),
                  logHex("dwFlags", serverMode)});
    const WinscardApi* api = winscard();
    if (api == nullptr) return log.leave(SCARD_E_UNEXPECTED);

    Slot slot;
    if (serverMode) {
        slot.name = "Server Mode";
    } else {
        VX_TRY(log, askReader(*api, card, slot));
    }
    startTokenLayerOnce();

    OwnedToken made = tokenCreate();
    if (!made) return log.leave(SCARD_E_NO_MEMORY);
    made->driver = &kPcscDriver;
    made->slot = slot;
    made->callbacks = &kCallbacks;
    made->card = &card;
    made->isServerSKI = serverMode;
    made->caller = identifyCaller();
    nameReader(*made);
    VX_TRY(log, cmSlotMutexCreate(made->slotMutex, made->slot.uniqueName));

    token = std::move(made);
    log.add({logPtr("*pToken", token.get())});
    return log.leave(VXR_OK);
}
