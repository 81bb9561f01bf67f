/*
 * Asks the smart card service about a token's reader and keeps the presence bit and the event
 * counter in token.scardState. cmCheckCardPresent decides whether a query is due, getScardState
 * makes one query, and repeatQuery takes over only after that query timed out.
 * token.lastStateCheck carries the time of the last completed check from call to call; a failure
 * does not set it, so the next call may ask again at once.
 */
#include "MINIDRIVER/reader_state.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/clock.h"
#include "log/log.h"
#include "windows/winscard_api.h"

namespace {

constexpr const char* kModule = "cmMain";

constexpr uint32_t kEventCounterMask = 0xFFFF0000;
constexpr DWORD kQueryTimeoutMs = 1;
constexpr int64_t kQueryIntervalMs = 1000;
constexpr auto kTimedOut = static_cast<VxResult>(SCARD_E_TIMEOUT);

// Leaves the token's state as it was unless the query succeeds.
VxResult getScardState(Token& token) {
    LogScope log(kModule, __func__,
                 {logPtr("token", &token), logPtr("hContext", token.slot.hContext),
                  logString("token->context.slot.name", token.slot.name)});
    const WinscardApi* api = winscard();
    if (api == nullptr) return log.leave(SCARD_E_UNEXPECTED);

    SCARDCONTEXT context = token.slot.hContext;
    if (context == 0) VX_TRY(log, api->establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
    SCARD_READERSTATEA rs = {.szReader = token.slot.name.c_str(), .dwCurrentState = SCARD_STATE_UNAWARE};
    const auto rv = static_cast<VxResult>(api->getStatusChange(context, kQueryTimeoutMs, &rs, 1));
    // A context made here for this one query is released before the result is looked at, so the
    // error returns below cannot leak it. The token's own context stays open.
    if (token.slot.hContext == 0) api->releaseContext(context);

    if (rv == kTimedOut) return log.fail(rv, "getScardState - timeout");
    const LogItem reader = logString("rs.szReader", rs.szReader);
    if (rv != VXR_OK) return log.fail(rv, "SCardGetStatusChange failed", {reader, logHex("rv", rv)});
    log.message("SCardGetStatusChange", {reader, logHex("rs.dwEventState", rs.dwEventState)});
    // Other state bits are dropped, so a reader that merely becomes busy does not look changed. An
    // event state of 0x00050122 is kept as 0x00050020: counter 5, card present.
    token.scardState = rs.dwEventState & (kEventCounterMask | SCARD_STATE_PRESENT);
    return log.leave(VXR_OK);
}

// A reader that never answers in time keeps its old state.
VxResult repeatQuery(Token& token) {
    const uint32_t tries = propGetIntOrZero("ChangeStatusTimeoutTries");
    VxResult result = kTimedOut;
    uint32_t tried = 0;

    const bool wasLogging = logEnableThread(false);
    // With a setting of 0 the loop does not run, the result stays a timeout, and the caller still
    // gets VXR_OK.
    for (; tried < tries && result == kTimedOut; ++tried) result = getScardState(token);
    logEnableThread(wasLogging);

    if (result != VXR_OK && result != kTimedOut) return result;
    logMessage("getScardState  tried", {logInt("i", tried)});
    return VXR_OK;
}

}  // namespace

VxResult cmCheckCardPresent(Token& token, bool force) {
    const uint32_t oldState = token.scardState;
    LogScope log(kModule, __func__, {logHex("token->scardState", oldState)});
    // A lastStateCheck of 0 means that no check was completed yet, so the first call is not held
    // back by the interval.
    const bool askedLately = token.lastStateCheck != 0 && tickMs() - token.lastStateCheck < kQueryIntervalMs;
    if (force || askedLately) return log.leave(VXR_OK);

    const VxResult result = getScardState(token);
    VX_TRY(log, result == kTimedOut ? repeatQuery(token) : result);
    token.lastStateCheck = tickMs();
    log.message("cmUpdateTransactionEx - new",
                {logHex("oldScardState", oldState), logHex("token->scardState", token.scardState)});
    return log.leave(VXR_OK);
}
