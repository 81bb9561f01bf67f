// The record behind one card: the engine's context, and what the token layer and the minidriver add to it. There is one
// for each acquired context, one for each slot of a slot provider, and the default token, which has no card.
#pragma once

#include "Norvane/context.h"
#include "Norvane/model/md_ops.h"
#include "Norvane/model/model_ops.h"
#include "TOOL/base/list.h"
#include "TOOL/base/vector.h"
#include "windows/minidriver.h"

struct EcCurveInfo;

// The secret of one elliptic-curve agreement. The caller knows only its index.
struct CmAgreement {
    uint8_t index = 0;
    const EcCurveInfo* curve = nullptr;
    Secret<72> secret;
};

void releaseCspContext(uintptr_t provider);

inline constexpr int32_t kNoSlotId = -1;

struct Token : NrvContext {
    // Both are null until a card is bound, and stay so in server mode.
    const NrvModelOps* model = nullptr;
    const NrvMdOps* md = nullptr;

    int32_t slotId = kNoSlotId;
    ListNode objects;  // of PkcsObject

    // The marker may stand in for the companion service's answer for a while.
    bool markerCopyValid = false;
    int64_t markerCopyTick = 0;

    // The minidriver's.
    CARD_DATA* card = nullptr;
    bool isServerSKI = false;
    std::string_view lastOperation;  // the entry point that was left last
    uint32_t scardState = 0;         // the reader's event counter and its card-present bit
    int64_t lastStateCheck = 0;
    Vector<CmAgreement> agreements;
    Buffer pinContextString;
    Unique<uintptr_t, releaseCspContext> cspContext;              // holds the session keys of server mode
    BoundedVector<uint8_t, sizeof(CardMarker)> remoteCardcfCopy;  // spares a remote caller the read
};

// Every engine context is part of a token.
inline Token& tokenFromContext(NrvContext& ctx) {
    return static_cast<Token&>(ctx);
}

// Unbinds the card and drops all that came from it. Cleaning twice is harmless.
void cleanToken(Token& token);

void tokenFree(Token* token);
using OwnedToken = Unique<Token*, tokenFree>;

// Empty when memory is short. With a driver, the token stands for one of that provider's slots and gets a slot id.
OwnedToken tokenCreate(const ReaderDriver* driver = nullptr, int32_t slotIndex = 0);

bool tokenIsDefault(const Token& token);

// Make and free the tokens of the slot provider and the default token, under the token layer's lock.
VxResult tokensInitialize();
void tokensFinalize();
