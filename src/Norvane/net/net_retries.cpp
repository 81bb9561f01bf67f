// Apart from the other PIN helpers: it asks the PIN records who unblocks the user's PIN.
#include "Norvane/engine_calls.h"
#include "Norvane/net/net_pins.h"
#include "log/log.h"

VxResult nrvnet_formatGetPINRetries(NrvContext& ctx, bool admin, RetryCount which, uint32_t& count) {
    LogScope log("nrvNetEngine", __func__, {logInt("admin", admin), logInt("max", which == RetryCount::Maximum)});
    NrvRole role = NrvRole::User;
    if (admin) {
        NrvRole unblocking = NrvRole::None;
        const bool known = ctx.engine->pinUnblockRole(ctx, NrvRole::User, unblocking) == VXR_OK;
        role = known && nrv_isValidRole(unblocking) ? unblocking : NrvRole::Admin;
    }
    VX_TRY(log, nrvnet_formatGetRolePINRetries(ctx, role, which, count));
    log.add({logInt("*retries", count)});
    return log.leave(VXR_OK);
}
