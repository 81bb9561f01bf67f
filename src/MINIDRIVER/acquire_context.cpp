// The library's one export. It binds a caller's record to a card, or to no card in server mode, and answers the private
// queries of the last results.
#include "MINIDRIVER/card_state.h"
#include "MINIDRIVER/error_map.h"
#include "MINIDRIVER/find_token.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/function_table.h"
#include "Norvane/md/last_results.h"
#include "PKCS11/token/crypto_policy.h"
#include "PKCS11/token/initialize.h"
#include "PROPERTY/key_memo.h"
#include "PROPERTY/settings.h"
#include "data/constants.h"
#include "service/service_client.h"
#include "windows/caller_memory.h"
#include "windows/exception_guard.h"
#include "windows/winscard_api.h"

namespace {

constexpr const char* kModule = "cmMain";
constexpr const char* kFunction = "CardAcquireContext";

constexpr DWORD kBindCard = 0;
constexpr DWORD kServerMode = 1;

// Neither the record nor the card is looked at: each answers with what an earlier call recorded, already in the form
// in which its caller got it.
struct LastResultQuery {
    DWORD flag;
    std::atomic<uint32_t> CmLastResults::* value;
    const char* name;
    const char* message;
};

constexpr LastResultQuery kQueries[] = {
    {0x80000010, &CmLastResults::dwLastError, "dwLastError", "Get Last Error"},
    {0x80000011, &CmLastResults::dwLastLoginError, "dwLastLoginError", "Get Last Login Error"},
    {0x80000012, &CmLastResults::dwLastChangePinError, "dwLastChangePinError", "Get Last Change PIN Error"},
    {0x80000013, &CmLastResults::dwLastPinInfoId, "dwLastPinInfoId", "Get Last PIN Info Id"},
};

const LastResultQuery* findQuery(DWORD flags) {
    const auto* query = std::ranges::find(kQueries, flags, &LastResultQuery::flag);
    return query != std::end(kQueries) ? query : nullptr;
}

// The record has the first block of every version, which the caller lets us write.
VxResult checkRecord(CARD_DATA& card, bool serverMode) {
    const DWORD version = card.dwVersion;
    const bool hasMiddleVersion = version == CARD_DATA_VERSION_FIVE || version == CARD_DATA_VERSION_SIX;
    if (hasMiddleVersion && serverMode) return SCARD_E_INVALID_PARAMETER;
    if (!callerCanWrite(&card, cmRecordSize(version))) return SCARD_E_INVALID_PARAMETER;
    if (!serverMode && (!callerCanRead(card.pbAtr, card.cbAtr) || !isCallerText(card.pwszCardName))) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (card.pfnCspAlloc == nullptr || card.pfnCspReAlloc == nullptr || card.pfnCspFree == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!serverMode && card.hScard == 0) return SCARD_E_INVALID_HANDLE;
    if (version < CARD_DATA_VERSION_FOUR) return VXR_REVISION_MISMATCH;
    return VXR_OK;
}

// Holds the caller's card for the whole acquisition, and ends only a transaction that it began.
class AcquisitionTransaction : Pinned {
public:
    explicit AcquisitionTransaction(const CARD_DATA& card) : card_(card) {}
    ~AcquisitionTransaction() {
        if (began_) winscard()->endTransaction(card_.hScard, SCARD_LEAVE_CARD);
    }

    VxResult begin() {
        if (card_.hScard == 0 || propIsOn("DisableMDTransaction")) return VXR_OK;
        const WinscardApi* api = winscard();
        if (api == nullptr) return SCARD_E_UNEXPECTED;
        const auto rv = static_cast<VxResult>(api->beginTransaction(card_.hScard));
        began_ = rv == VXR_OK;
        return rv;
    }

private:
    const CARD_DATA& card_;
    bool began_ = false;
};

// Elliptic-curve keys are offered only where the card has them and the policy leaves a size to use.
bool hasEllipticCurves(Token& token) {
    if (token.isServerSKI) return true;
    KeySizeInfo info;
    return getTokenKeySizeInfo(token, CKK_EC, info) == VXR_OK && info.minSize > 0;
}

VxResult negotiateVersion(Token& token, CARD_DATA& card) {
    DWORD version = CARD_DATA_CURRENT_VERSION;
    if (!token.isServerSKI) {
        if (token.md->getVersion == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
        version = token.md->getVersion(token);
    }
    card.dwVersion = std::min(card.dwVersion, version);
    cmFillFunctionTable(card, hasEllipticCurves(token));
    card.dwVersion = std::min<DWORD>(card.dwVersion, CARD_DATA_CURRENT_VERSION);
    return VXR_OK;
}

// The card must be bound before anything can be asked of it. Server mode has no card.
VxResult bindToken(Token& token, CARD_DATA& card) {
    if (token.isServerSKI) return negotiateVersion(token, card);
    VX_TRY(cmEnter(token, card));
    const ScopeExit leave([&] { cmLeave(token, kFunction); });
    VX_TRY(cmUpdateTransaction(token));
    return negotiateVersion(token, card);
}

VxResult acquire(CARD_DATA* card, DWORD flags) {
    if (flags != kBindCard && flags != kServerMode) return SCARD_E_INVALID_PARAMETER;
    const bool serverMode = flags == kServerMode;
    if (!callerCanWrite(card, cmRecordSize(CARD_DATA_VERSION_FOUR))) return SCARD_E_INVALID_PARAMETER;
    card->pvVendorSpecific = nullptr;  // whatever the caller left there is no token of ours
    VX_TRY(checkRecord(*card, serverMode));

    AcquisitionTransaction transaction(*card);
    VX_TRY(transaction.begin());
    OwnedToken token;
    VX_TRY(cmFindToken(*card, serverMode, token));
    VX_TRY(bindToken(*token, *card));  // a token that failed here is freed with its frame left
    card->pvVendorSpecific = token.release();
    return VXR_OK;
}

DWORD answerQuery(LogScope& log, const LastResultQuery& query) {
    const uint32_t value = cmLastResults.*query.value;
    log.message(query.message, {logHex(query.name, value)});
    return log.leave(value);
}

uint32_t acquireContext(CARD_DATA* card, DWORD flags) {
    LogScope log(kModule, kFunction, {logPtr("card", card), logHex("dwFlags", flags)});
    logModuleVersion();
    const PropKeyMemo memo;
    const SrvCallMemo serviceMemo;
    if (const LastResultQuery* query = findQuery(flags)) return answerQuery(log, *query);
    return log.leave(cmMapError(acquire(card, flags)));
}

}  // namespace

DWORD WINAPI CardAcquireContext(PCARD_DATA pCardData, DWORD dwFlags) {
    return guardEntry(kFunction, [&] { return acquireContext(pCardData, dwFlags); });
}
