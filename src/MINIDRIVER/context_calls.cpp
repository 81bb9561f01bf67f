// The calls on the context as a whole: its end, and what the card can do.
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/error_map.h"
#include "MINIDRIVER/frame.h"
#include "PROPERTY/key_memo.h"
#include "PROPERTY/settings.h"
#include "service/service_client.h"
#include "windows/exception_guard.h"

namespace {

constexpr const char* kModule = "cmMain";

// The token goes whether or not the frame could be entered: the caller will not use the record again.
uint32_t deleteContext(CARD_DATA* card) {
    LogScope log(kModule, "CardDeleteContext", {logPtr("card", card)});
    const PropKeyMemo memo;
    const SrvCallMemo serviceMemo;
    Token* token = cmTokenOf(card);
    if (token == nullptr) return log.leave(cmMapError(SCARD_E_INVALID_PARAMETER));

    (void)cmEnter(*token, *card);
    cmLeave(*token, "CardDeleteContext");
    vxPropSetThreadInt("ReleaseSM", 0);
    tokenFree(token);
    card->pvVendorSpecific = nullptr;
    return log.leave(VXR_OK);
}

VxResult queryCapabilities(Token& token, CARD_CAPABILITIES* caps) {
    if (!callerCanWrite(caps)) return SCARD_E_INVALID_PARAMETER;
    if (caps->dwVersion > CARD_CAPABILITIES_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    caps->fCertificateCompression = FALSE;
    if (token.md->isTokenReadOnly != nullptr) caps->fKeyGen = token.md->isTokenReadOnly(token) == VXR_OK;
    return VXR_OK;
}

}  // namespace

DWORD WINAPI CardDeleteContext(CARD_DATA* card) {
    return guardEntry("CardDeleteContext", [&] { return deleteContext(card); });
}

DWORD WINAPI CardQueryCapabilities(CARD_DATA* card, PCARD_CAPABILITIES pCaps) {
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logPtr("pCaps", pCaps)},
                    [&](Token& token) { return queryCapabilities(token, pCaps); });
}
