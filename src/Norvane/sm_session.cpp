/*
 * Keeps the keys and send counter of a secure-messaging session in protected buffers and copies
 * them to and from plain SmKeys. nrv_setSMKeys fills a session, and nrv_incrementSSC then steps
 * the stored counter in place and hands out the new value. If that step fails, the whole session
 * is ended.
 */
#include "Norvane/sm_session.h"

#include <ranges>

namespace {

// Adds one from the last byte backwards and stops at the first byte that does not wrap to zero: an
// ending of 01 FF becomes 02 00, and all FF becomes all zero.
VxResult stepCounter(const ProtectedBuffer& stored, SendCounter& copy) {
    OpenBuffer counter;
    VX_TRY(counter.open(stored));
    for (uint8_t& byte : std::views::reverse(counter.bytes())) {
        if (++byte != 0) break;
    }
    return copy.assign(counter.bytes()) ? counter.close() : VXR_BUFFER_TOO_SMALL;
}

}  // namespace

void smSessionEnd(SmSession& session) {
    session.isOnMA = false;
    session.ssc.reset();
    session.kEnc.reset();
    session.kMac.reset();
}

VxResult nrv_setSMKeys(SmSession& session, const SmKeys& keys) {
    VX_TRY(protBufFromData(keys.kEnc, session.kEnc));
    VX_TRY(protBufFromData(keys.kMac, session.kMac));
    return nrv_setSSC(session, keys.ssc);
}

VxResult nrv_getSMKeys(const SmSession& session, SmKeys& keys) {
    VX_TRY(nrv_getSMSessionKeys(session, keys));
    return protBufRead(session.ssc, keys.ssc);
}

VxResult nrv_getSMSessionKeys(const SmSession& session, SmKeys& keys) {
    VX_TRY(protBufRead(session.kEnc, keys.kEnc));
    return protBufRead(session.kMac, keys.kMac);
}

VxResult nrv_setSSC(SmSession& session, const SendCounter& ssc) {
    return ssc.size() == SendCounter::capacity() ? protBufFromData(ssc, session.ssc) : VXR_BUFFER_TOO_SMALL;
}

VxResult nrv_incrementSSC(SmSession& session, SmKeys& keys) {
    const VxResult result = stepCounter(session.ssc, keys.ssc);
    // Neither side could go on from a counter that was lost, or left open in the clear.
    if (result != VXR_OK) smSessionEnd(session);
    return result;
}
