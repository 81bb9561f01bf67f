/*
 * Creates, cleans and frees tokens and holds the process-wide set of them: one for each slot of
 * the PC/SC driver, and a default token without a driver. tokensInitialize starts the driver and
 * fills the set; tokensFinalize takes it down, also after a start that failed halfway. Tokens are
 * held by OwnedToken, whose deleter cleans the token before it gives up the slot and the
 * registered id.
 */
#include "PKCS11/token/token.h"

#include <wincrypt.h>

#include "PKCS11/token/object.h"
#include "log/log.h"
#include "windows/handle_registry.h"

namespace {

constexpr const char* kModule = "PKCS11.token";
constexpr std::string_view kTokenHandleKind = "PkcsToken";

// Never destroyed: the token layer lives as long as the process.
struct TokenList {
    Vector<OwnedToken> slotTokens;
    const ReaderDriver* provider = nullptr;  // null unless it has slots
    OwnedToken defaultToken;
    int32_t nextSlotId = 0;
};

[[clang::no_destroy]] constinit TokenList tokens;

void unbindModel(Token& token) {
    // Called first, while the token still has its model, caches and descriptor.
    if (token.model != nullptr && token.model->final != nullptr) token.model->final(token);
    for (VxCache* cache : {&token.publicCache, &token.privateCache}) {
        vxCacheFree(*cache);
        cache->marker = {};
    }
    token.model = nullptr;
    token.md = nullptr;
    token.descriptor = nullptr;
}

VxResult tokensAddPcscSlots() {
    uint32_t slotCount = 0;
    if (kPcscDriver.init(slotCount) != VXR_OK) return CKR_FUNCTION_FAILED;
    if (slotCount == 0) {
        // The provider stays null here, so tokensFinalize does not close the driver a second time.
        kPcscDriver.final();
        return VXR_OK;
    }
    // Set before the first token is made, so that tokensFinalize closes the driver if the loop
    // fails.
    tokens.provider = &kPcscDriver;
    for (uint32_t index = 0; index < slotCount; ++index) {
        OwnedToken token = tokenCreate(&kPcscDriver, static_cast<int32_t>(index));
        if (!token || tokens.slotTokens.push(std::move(token)) != VXR_OK) return CKR_HOST_MEMORY;
    }
    return VXR_OK;
}

}  // namespace

void releaseCspContext(uintptr_t provider) {
    CryptReleaseContext(provider, 0);
}

OwnedToken tokenCreate(const ReaderDriver* driver, int32_t slotIndex) {
    OwnedToken token(makeOwned<Token>().release());
    if (!token) return token;
    token->driver = driver;
    token->slot.index = slotIndex;
    if (driver != nullptr) {
        // Ids count up from 0; a token without a driver keeps kNoSlotId, and tokenFree then has
        // nothing to unregister.
        token->slotId = tokens.nextSlotId++;
        driver->initSlot(token->slot);
        if (handleRegister(kTokenHandleKind, static_cast<uint32_t>(token->slotId), token.get()) != VXR_OK) return {};
    }
    return token;
}

void cleanToken(Token& token) {
    LogScope log(kModule, __func__, {logInt("token->slotId", token.slotId), logInt("objFree", 1)}, LogLayer::Token);
    token.agreements.clear();
    token.parentWindow = kNoParentWindow;
    token.pinContextString.clear();
    token.lastStateCheck = 0;
    token.cspContext.reset();
    obFreeAll(token);
    unbindModel(token);
    token.login = {};
}

void tokenFree(Token* token) {
    cleanToken(*token);
    if (token->driver != nullptr) token->driver->finalSlot(token->slot);
    if (token->slotId != kNoSlotId) handleUnregister(kTokenHandleKind, static_cast<uint32_t>(token->slotId));
    memDelete(token);
}

bool tokenIsDefault(const Token& token) {
    return &token == tokens.defaultToken.get();
}

VxResult tokensInitialize() {
    LogScope log(kModule, __func__, {}, LogLayer::Token);
    // Armed before the first step, so each early return below takes down what was built.
    ScopeExit undo(tokensFinalize);
    VX_TRY(log, tokensAddPcscSlots());
    tokens.defaultToken = tokenCreate();
    if (!tokens.defaultToken) return log.leave(CKR_HOST_MEMORY);
    undo.dismiss();
    return log.leave(VXR_OK);
}

void tokensFinalize() {
    LogScope log(kModule, __func__, {}, LogLayer::Token);
    // The slot tokens go before the driver is closed, because tokenFree calls the driver's
    // finalSlot.
    tokens.slotTokens.clear();
    if (tokens.provider != nullptr) tokens.provider->final();
    tokens = {};
}
