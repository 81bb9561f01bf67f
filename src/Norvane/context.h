// All that the engine knows of the card it drives. Every operation takes this context first, and runs under its slot
// mutex with both of its caches open.
#pragma once

#include "Norvane/engine_calls.h"
#include "Norvane/facts.h"
#include "Norvane/login_state.h"
#include "Norvane/sm_session.h"
#include "TOOL/base/card_ids.h"
#include "apdu/card_link.h"
#include "windows/remote_session.h"

struct NrvContext;

// The engine's few calls upward, to the frame that owns the context.
struct TokenCallbacks {
    // Brings the context up to date with the card after a long wait for the user.
    VxResult (*refreshCardState)(NrvContext& ctx);

    // Whether the role's PIN policy asks for single sign-on, and whether that is in force on this machine.
    bool (*isSso)(NrvContext& ctx, PinId pinId);
    bool (*isSsoActive)(NrvContext& ctx, PinId pinId);
};

// The value of parentWindow until the caller names one.
inline constexpr uintptr_t kNoParentWindow = UINTPTR_MAX;

struct NrvContext : CardLink {
    CardSerial serial = {};
    CardMarker marker = {};

    // Shared with the reader's other contexts: taken over when a call begins, and handed back when it ends.
    NrvCardFacts facts;
    SmSession sm;
    bool holdsSharedState = false;

    LoginState login;

    CallerIdentity caller;
    uintptr_t parentWindow = kNoParentWindow;
    bool inCall = false;
    const TokenCallbacks* callbacks = nullptr;
    const EngineCalls* engine = &kEngineCalls;

    uint32_t netCalls = 0;  // of the .NET card's methods, tried so far
};

// For an entry that may lie in either cache.
inline void nrv_dropCached(NrvContext& ctx, std::string_view name) {
    vxCacheClear(ctx.publicCache, name);
    vxCacheClear(ctx.privateCache, name);
}
