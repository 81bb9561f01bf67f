#include "MINIDRIVER/card_state.h"

#include "MINIDRIVER/reader_state.h"
#include "PKCS11/token/cached_identity.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "windows/caller_memory.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmMain";

constexpr VxResult kEmptySerial = 0x80000002;

// A record with this ATR leaves the choice of the model to the ATR that the reader reported.
constexpr uint8_t kPlaceholderAtr[] = {0x3B, 0xE5, 0x00, 0xFF, 0xC1, 0x10, 0x31, 0xFE,
                                       0x55, 0x56, 0x58, 0x53, 0x49, 0x4D, 0x17};

void forgetSerial(Token& token) {
    token.serial.fill(' ');
}

bool isIdentified(const Token& token) {
    return token.serial[0] != 0 && token.serial[0] != ' ';
}

// Without the optimisation, a remote caller goes by the card alone.
bool mayAskService(const Token& token) {
    return !token.caller.remote || propIsOn("RemoteOptimization");
}

VxResult cmSelectCardModel(const Token& token, const NrvModelOps*& model) {
    const CARD_DATA& card = *token.card;
    if (!callerCanRead(card.pbAtr, card.cbAtr)) return SCARD_E_INVALID_PARAMETER;
    ByteView atr(card.pbAtr, card.cbAtr);
    if (bytesEqual(atr, kPlaceholderAtr)) atr = token.slot.atr;

    for (const NrvModelOps* candidate : {&kFileSystemModel, &kNetModel}) {
        if (candidate->matchAtr == nullptr || !candidate->matchAtr(atr)) continue;
        model = candidate;
        return VXR_OK;
    }
    return SCARD_E_UNKNOWN_CARD;
}

// It may be another card now, which must never see the last one's PINs.
void releaseCard(Token& token, bool releaseSession) {
    if (token.model != nullptr && token.model->final != nullptr) {
        const ScopedSetting release("ReleaseSM", releaseSession);
        token.model->final(token);
    }
    token.model = nullptr;
    token.login = {};
    token.markerCopyValid = false;
    token.remoteCardcfCopy.clear();
    forgetSerial(token);
}

VxResult bindCard(Token& token, bool force) {
    releaseCard(token, force);
    const NrvModelOps* model = nullptr;
    VX_TRY(cmSelectCardModel(token, model));

    token.descriptor = model->descriptor;
    token.md = model->md;
    cmSync(token, SyncDirection::Load);
    if (model->init == nullptr) return VXR_NOT_SUPPORTED;
    VX_TRY(model->init(token));
    token.model = model;
    return VXR_OK;
}

VxResult identifyCard(Token& token, bool askService) {
    if (!askService || getCachedSN(token) != VXR_OK) {
        if (token.model->getSN == nullptr) return VXR_NOT_SUPPORTED;
        VX_TRY(token.model->getSN(token, token.serial));
        setCachedSN(token);
    }
    return token.serial[0] != 0 ? VXR_OK : kEmptySerial;
}

void keepConfirmedLogins(Token& token) {
    const bool wasUser = token.login.userLoggedIn;
    const bool wasAdmin = token.login.adminLoggedIn;
    if (!wasUser && !wasAdmin) return;

    bool user = false;
    bool admin = false;
    if (token.model->checkLoginState != nullptr) token.model->checkLoginState(token, user, admin);
    token.login.userLoggedIn = wasUser && user;
    token.login.adminLoggedIn = wasAdmin && admin;
}

VxResult updateMarker(Token& token, bool askService, const CardMarker* newMarker) {
    if (newMarker != nullptr) {
        token.marker = *newMarker;
    } else if (askService && getCachedMarker(token) == VXR_OK) {
        return VXR_OK;
    } else {
        if (token.model->getMarker == nullptr) return VXR_NOT_SUPPORTED;
        VX_TRY(token.model->getMarker(token, token.marker));
    }
    setCachedMarker(token);
    return VXR_OK;
}

// A service that stands in for the remote user of a read-only card need not read "cardcf" across the network.
void loadRemoteCardcfCopy(Token& token) {
    if (!token.caller.remote || !token.caller.impersonating || !(isLsassProcess() || isSvchostProcess())) return;
    if (!propIsOn("RemoteOptimization") || !propIsOn("ForceMDReadOnly")) return;
    Buffer cardcf;
    if (vxCacheGet(token.publicCache, "MDCardCF", cardcf) == VXR_OK) (void)token.remoteCardcfCopy.assign(cardcf);
}

// The caches stay closed until it is known which card they are for, and in which state it is.
VxResult followCard(Token& token, bool rebound, bool force, const CardMarker* newMarker) {
    const bool askService = !force && mayAskService(token);
    if (rebound) VX_TRY(identifyCard(token, askService));
    // The same card keeps what its public cache file held at the last call, and the file is compared again when the
    // caches open. Another card, or the same one bound anew, starts afresh.
    if (rebound) {
        vxCacheInit(token.publicCache, CacheKind::Public, token.serial);
    } else {
        vxCacheResume(token.publicCache, CacheKind::Public, token.serial);
    }
    vxCacheInit(token.privateCache, CacheKind::Private, token.serial);
    keepConfirmedLogins(token);
    VX_TRY(updateMarker(token, askService, newMarker));
    if (token.caller.remote && !propIsOn("RemoteOptimization")) token.caller.remote = false;

    cmOpenCaches(token);
    if (rebound && token.model->postInit != nullptr) VX_TRY(token.model->postInit(token));
    logMessage("Login state",
               {logInt("newAdminLogin", token.login.adminLoggedIn), logInt("newUserLogin", token.login.userLoggedIn)});
    loadRemoteCardcfCopy(token);
    return VXR_OK;
}

}  // namespace

VxResult cmUpdateTransactionEx(Token& token, bool force, const CardMarker* newMarker) {
    LogScope log(kModule, __func__,
                 {logInt("forceUpdate", force), logBytes("newMarker", newMarker ? ByteView(*newMarker) : ByteView())});
    const uint32_t oldState = token.scardState;
    VX_TRY(log, cmCheckCardPresent(token, force));
    cmCloseCaches(token, newMarker != nullptr ? *newMarker : token.marker);

    // Whatever fails from here on, the next update binds the card anew.
    ScopeExit unidentify([&] { forgetSerial(token); });
    const bool rebind = force || token.scardState == 0 || token.scardState != oldState || !isIdentified(token);
    if (rebind) {
        log.message("Changed smartcard state",
                    {logHex("oldScardState", oldState), logHex("token->scardState", token.scardState)});
        VX_TRY(log, bindCard(token, force));
    }

    if (token.model == nullptr) return log.leave(VXR_GENERAL);
    if (token.model->lock != nullptr) VX_TRY(log, token.model->lock(token));
    if (const VxResult result = followCard(token, rebind, force, newMarker); result != VXR_OK) {
        if (token.model->unlock != nullptr) token.model->unlock(token);
        return log.leave(result);
    }
    unidentify.dismiss();
    return log.leave(VXR_OK);
}

VxResult cmUpdateTransaction(Token& token) {
    const VxResult result = cmUpdateTransactionEx(token, false);
    if (result == VXR_OK) return VXR_OK;
    logMessage("REESTABLISH", {logHex("rv", result)});
    return cmUpdateTransactionEx(token, true);
}

void cmOpenCaches(Token& token) {
    vxCacheBeginTransaction(token.publicCache, token.marker);
    vxCacheBeginTransaction(token.privateCache, token.marker);
}

void cmCloseCaches(Token& token, const CardMarker& marker) {
    for (VxCache* cache : {&token.publicCache, &token.privateCache}) {
        if (cache->inTransaction) vxCacheEndTransaction(*cache, marker);
    }
}

void cmSync(Token& token, SyncDirection direction) {
    if (token.md != nullptr && token.md->sync != nullptr) token.md->sync(token, direction);
}
