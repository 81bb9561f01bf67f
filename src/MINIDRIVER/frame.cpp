#include "MINIDRIVER/frame.h"

#include "MINIDRIVER/card_state.h"
#include "MINIDRIVER/error_map.h"
#include "PROPERTY/key_memo.h"
#include "PROPERTY/settings.h"
#include "service/service_client.h"
#include "windows/exception_guard.h"

namespace {

constexpr const char* kModule = "cmMain";

// The session that the companion service is told for a local caller.
constexpr uint32_t kLocalSession = 0xFFFFFFFF;

bool isLogging() {
    return logGetLevel() <= 0;
}

// Each command of a remote caller crosses the network.
bool useRemoteOptimization(const Token& token) {
    return token.caller.remote && propIsOn("RemoteOptimization") && propIsOn("DisableMDTransaction");
}

bool needsUpdate(const Token& token, CardUpdate update) {
    if (token.isServerSKI || update == CardUpdate::Never) return false;
    return update == CardUpdate::Always || !useRemoteOptimization(token);
}

// A change that failed may have reached the card in part, which neither cache can tell.
void endChange(Token& token, bool done) {
    if (!token.publicCache.withheld) return;
    vxCacheEndChange(token.publicCache, done);
    if (!done) vxCacheFree(token.privateCache);
}

// Work that was done while the caches were closed may have left the card's cache file behind the card.
void discardCacheFile(Token& token) {
    vxCacheBeginTransaction(token.publicCache, token.marker);
    vxCacheUpdate(token.publicCache);
    vxCacheFree(token.publicCache);
}

VxResult workInFrame(const EntryPoint& entry, CARD_DATA* card, CardWork work, void* context) {
    Token* token = cmTokenOf(card);
    if (token == nullptr) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(cmEnter(*token, *card));
    const ScopeExit leave([&] { cmLeave(*token, entry.name); });

    if (token->md == nullptr && !entry.servesServerMode) {
        logMessage("Invalid cardmdEngine");
        return SCARD_E_INVALID_PARAMETER;
    }
    // A failed update shows in the work's own result, unless it left no card model bound: a card taken out while the
    // token bound it anew has none, and there is then nothing that the work could ask.
    VxResult updated = VXR_OK;
    if (needsUpdate(*token, entry.update)) {
        updated = cmUpdateTransaction(*token);
    } else if (!token->isServerSKI) {
        cmOpenCaches(*token);
    }
    if (token->model == nullptr && !token->isServerSKI) {
        logMessage("No card model bound");
        return updated != VXR_OK ? updated : VXR_GENERAL;
    }

    if (entry.changesCard && token->publicCache.inTransaction) vxCacheUpdate(token->publicCache);
    const VxResult result = work(*token, context);
    endChange(*token, result == VXR_OK);
    const bool mayHaveChanged = result == VXR_OK || entry.changesCard;
    if (mayHaveChanged && !token->isServerSKI && !token->publicCache.inTransaction) discardCacheFile(*token);
    return result;
}

}  // namespace

LogItem logCallerText(const char* name, const char* text) {
    return logString(name, isLogging() && isCallerText(text) ? text : nullptr);
}

LogItem logCallerText(const char* name, const wchar_t* text) {
    return logWideString(name, isLogging() && isCallerText(text) ? text : nullptr);
}

LogItem logCallerSecret(const char* name, const BYTE* data, DWORD size) {
    return logSecretBytes(name, isLogging() && callerCanRead(data, size) ? ByteView(data, size) : ByteView());
}

DWORD runCardCall(const EntryPoint& entry, CARD_DATA* card, LogItems arguments, CardWork work, void* context) {
    return guardEntry(entry.name, [&] {
        LogScope log(entry.module, entry.name, arguments);
        const PropKeyMemo memo;
        const SrvCallMemo serviceMemo;
        const uint32_t code = cmMapError(workInFrame(entry, card, work, context));
        if (entry.lastResult != nullptr) *entry.lastResult = code;
        return log.leave(code);
    });
}

Token* cmTokenOf(CARD_DATA* card) {
    if (!callerCanRead(card, offsetof(CARD_DATA, pfnCardDeleteContext)) || card->dwVersion < CARD_DATA_VERSION_FOUR) {
        logMessage("cmEnter - card check failed", {logPtr("card", card)});
        return nullptr;
    }
    if (card->pvVendorSpecific == nullptr) logMessage("cmEnter - token is NULL");
    return static_cast<Token*>(card->pvVendorSpecific);
}

VxResult cmEnter(Token& token, CARD_DATA& card) {
    LogScope log(kModule, __func__);
    log.message("cardh", {logPtr("card->hScard", card.hScard), logPtr("card->hSCardCtx", card.hSCardCtx)});

    // Another thread may be inside a call on this very token, so nothing is written before the mutex is held.
    VX_TRY(log, cmSlotMutexLock(token.slotMutex));
    token.inCall = true;
    token.card = &card;
    token.slot.hCard = card.hScard;
    token.slot.hContext = card.hSCardCtx;
    srvSetContextName(token.caller.clientName);
    srvSetSessionValue(token.caller.clientName.empty() ? kLocalSession : token.caller.sessionId);
    cmSync(token, SyncDirection::Load);
    return log.leave(VXR_OK);
}

void cmLeave(Token& token, const char* function) {
    const LogScope log(kModule, __func__);
    endChange(token, false);  // one that nobody saw finish
    cmCloseCaches(token, token.marker);
    cmSync(token, SyncDirection::Store);
    token.inCall = false;
    token.slot.hCard = 0;
    token.lastOperation = function;
    cmSlotMutexUnlock(token.slotMutex);
}
