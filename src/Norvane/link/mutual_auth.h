// Opens and closes secure messaging. The session keys come from an elliptic-curve mutual authentication, in which the
// card proves that it holds a key we trust, and we prove that we hold the host key that it trusts.
#pragma once

#include "TOOL/base/owner.h"
#include "TOOL/base/result.h"

struct NrvContext;

// Does nothing when a session is on, or when the card never uses secure messaging.
VxResult nrv_openSM(NrvContext& ctx);

// A card that needs secure messaging for every command keeps its session unless `enforce` is set.
void nrv_closeSM(NrvContext& ctx, bool enforce);

// Tells the card that the session is over, and forgets it.
void nrv_closeSM_BIN(NrvContext& ctx);

// Marks the session as on, or forgets it and its keys without telling the card.
void nrv_setSMActive(NrvContext& ctx, bool on);

// Secure messaging for the length of a scope, on a card that does not have it all the time:
//
//     SmScope sm(ctx);
//     if (nrv_isPinSM(ctx, role)) VX_TRY(log, sm.open());
class [[nodiscard]] SmScope : Pinned {
public:
    explicit SmScope(NrvContext& ctx) : ctx_(ctx) {}
    ~SmScope() { close(); }

    // Opens a session unless the card is in full secure messaging.
    VxResult open();

    // Has the scope close a session even though it opened none: one that a command with Sm::Required opens, say.
    void closeAtEnd() { mustClose_ = true; }

    // Ends the scope early.
    void close() {
        if (std::exchange(mustClose_, false)) nrv_closeSM(ctx_, false);
    }

private:
    NrvContext& ctx_;
    bool mustClose_ = false;
};
