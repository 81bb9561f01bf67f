// The card's properties by name. Those that depend on this context (its window, its PIN context string, who is logged
// in, the key sizes, what the logon processes are to see) are answered here; every other name is the engine's.
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/rsa_keys.h"
#include "Norvane/md/last_results.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/byte_writer.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmProperty";

constexpr wchar_t kPinInfoEx[] = L"PIN Information Extended";
constexpr wchar_t kPinCheck[] = L"PIN Check";

constexpr size_t kPinInfoSize = 36;
constexpr size_t kPinTypeOffset = 4;
constexpr DWORD kPinInfoVersion = 6;
constexpr DWORD kPinSetBase = 1;  // bit 0 names no PIN, and is always set
constexpr DWORD kOldestPinSet = 0x07;
constexpr DWORD kCacheModeGlobal = CP_CACHE_MODE_GLOBAL_CACHE;

// How a name takes dwFlags.
enum class Flags : uint8_t { Zero, Any, PinId };

using CardGetter = VxResult (*)(Token& token, const PropertyOutput& out, DWORD flags);

struct CardProperty {
    const wchar_t* name;
    Flags flags;
    CardGetter get;
};

VxResult engineGet(Token& token, const wchar_t* name, const PropertyOutput& out, DWORD flags) {
    if (token.md->getProperty == nullptr) return SCARD_E_INVALID_PARAMETER;
    return token.md->getProperty(token, name, out, flags);
}

template <const wchar_t* name>
VxResult fromEngine(Token& token, const PropertyOutput& out, DWORD flags) {
    return engineGet(token, name, out, flags);
}

VxResult getParentWindow(Token& token, const PropertyOutput& out, DWORD) {
    ByteArray<sizeof(uint64_t)> window = {};
    ByteWriter(window).le64(token.parentWindow);
    return nrv_md_copyPropValue(window, out);
}

VxResult getPinList(Token& token, const PropertyOutput& out, DWORD) {
    if (token.md->supportedRole == nullptr) return nrv_md_copyPropNumber(kOldestPinSet, out);
    const PinId last = token.card->dwVersion >= CARD_DATA_VERSION_SIX ? kRoleCount : kPinIdAdmin;
    DWORD pins = kPinSetBase;
    for (PinId pinId = kPinIdUser; pinId <= last; ++pinId) {
        if (token.md->supportedRole(token, pinId)) pins |= 1U << pinId;
    }
    return nrv_md_copyPropNumber(pins, out);
}

bool keyGenAllowed(Token& token) {
    return token.md->isTokenReadOnly != nullptr && token.md->isTokenReadOnly(token) == VXR_OK;
}

VxResult getCapabilities(Token& token, const PropertyOutput& out, DWORD) {
    ByteArray<12> caps = {};
    ByteWriter(caps).le32(CARD_CAPABILITIES_CURRENT_VERSION).le32(FALSE).le32(keyGenAllowed(token));
    return nrv_md_copyPropValue(caps, out);
}

bool isLogonProcess() {
    return isWinlogonProcess() || isLogonUiProcess() || isLsassProcess();
}

// A PIN that single sign-on or single logon has already given needs no asking again, outside the logon processes.
// Inside them a card's "no PIN" under single sign-on is a regular PIN after all.
uint32_t adjustedPinType(Token& token, PinId pinId, uint32_t type, bool extended) {
    const bool sso = cmIsSsoActive(token, pinId);
    if (!isLogonProcess()) {
        if (type >= valueOf(PinType::ChallengeResponse)) return type;
        const bool singleLogon = pinId == kPinIdUser && propIsOn("singleLogon") && cmUserAuthenticated(token);
        if (singleLogon || (sso && cmPinIdAuthenticated(token, pinId))) {
            logMessage("SSO or SingleLogon activated -> Change PIN type to No PIN if already authenticated");
            return valueOf(PinType::NoPin);
        }
        return type;
    }
    if (type != valueOf(PinType::NoPin) || !sso) return type;
    if (!extended) {
        logMessage("QZB fallback in regular mode");
        return valueOf(PinType::Regular);
    }
    if (isLogonUiProcess() && cmPinIdAuthenticated(token, pinId) && !propIsOn("EnableLogonSSO")) {
        logMessage("SSO disabled for winlogon");
        return valueOf(PinType::Regular);
    }
    logMessage("QZB fallback in regular mode");
    return valueOf(PinType::Regular);
}

VxResult getPinInfo(Token& token, const PropertyOutput& out, PinId pinId, bool extended) {
    logMessage("CardGetProperty_CP_CARD_PIN_INFO", {logInt("dwFlags", pinId)});
    if (!extended && out.room.data() == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (!extended && isCertTestProcess() && out.room.size() >= sizeof(DWORD)) {
        ByteReader in(out.room);
        uint32_t version = 0;
        if (in.le32(version) && version != kPinInfoVersion) return VXR_REVISION_MISMATCH;
    }
    if (!extended) cmLastResults.dwLastPinInfoId = pinId;
    // The engine's answer goes to the caller only when it is complete, and with this layer's changes.
    ByteArray<kPinInfoSize + 4> answer = {};
    uint32_t length = 0;
    VX_TRY(engineGet(token, extended ? kPinInfoEx : CP_CARD_PIN_INFO, {answer, length}, pinId));
    if (length < kPinInfoSize || length > answer.size()) return VXR_BAD_DATA;
    ByteReader in(ByteView(answer).subspan(kPinTypeOffset));
    uint32_t type = 0;
    if (!in.le32(type)) return VXR_BAD_DATA;
    ByteWriter(MutableBytes(answer).subspan(kPinTypeOffset)).le32(adjustedPinType(token, pinId, type, extended));
    return nrv_md_copyPropValue(ByteView(answer).first(length), out);
}

VxResult getPinInfoRegular(Token& token, const PropertyOutput& out, DWORD pinId) {
    return getPinInfo(token, out, pinId, false);
}

VxResult getPinInfoExtended(Token& token, const PropertyOutput& out, DWORD pinId) {
    return getPinInfo(token, out, pinId, true);
}

VxResult getKeySizes(Token& token, const PropertyOutput& out, DWORD keySpec) {
    CARD_KEY_SIZES sizes = {.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION};
    VX_TRY(cmGetKeySizes(token, keySpec, sizes));
    ByteArray<20> answer = {};
    ByteWriter(answer)
        .le32(sizes.dwVersion)
        .le32(sizes.dwMinimumBitlen)
        .le32(sizes.dwDefaultBitlen)
        .le32(sizes.dwMaximumBitlen)
        .le32(sizes.dwIncrementalBitlen);
    return nrv_md_copyPropValue(answer, out);
}

VxResult getCacheMode(Token&, const PropertyOutput& out, DWORD) {
    return nrv_md_copyPropNumber(kCacheModeGlobal, out);
}

VxResult getPinContextString(Token& token, const PropertyOutput& out, DWORD) {
    return nrv_md_copyPropValue(token.pinContextString.view(), out);
}

VxResult getAuthenticatedState(Token& token, const PropertyOutput& out, DWORD) {
    DWORD pins = kPinSetBase;
    if (cmUserAuthenticated(token)) pins |= 1U << kPinIdUser;
    if (cmAdminAuthenticated(token)) pins |= 1U << kPinIdAdmin;
    for (PinId pinId = kPinIdSignature; pinId <= kRoleCount; ++pinId) {
        if (cmPinIdAuthenticated(token, pinId)) pins |= 1U << pinId;
    }
    return nrv_md_copyPropNumber(pins, out);
}

VxResult getX509Enrollment(Token& token, const PropertyOutput& out, DWORD) {
    const bool readOnly = token.md->isTokenReadOnly != nullptr && token.md->isTokenReadOnly(token) != VXR_OK;
    return nrv_md_copyPropNumber(readOnly ? 0 : 1, out);
}

constexpr CardProperty kCardProperties[] = {
    {CP_CARD_READ_ONLY, Flags::Zero, fromEngine<CP_CARD_READ_ONLY>},
    {CP_PARENT_WINDOW, Flags::Any, getParentWindow},
    {CP_CARD_LIST_PINS, Flags::Zero, getPinList},
    {CP_CARD_CAPABILITIES, Flags::Zero, getCapabilities},
    {CP_CARD_PIN_INFO, Flags::Any, getPinInfoRegular},
    {CP_CARD_PIN_STRENGTH_VERIFY, Flags::PinId, fromEngine<CP_CARD_PIN_STRENGTH_VERIFY>},
    {CP_CARD_PIN_STRENGTH_CHANGE, Flags::PinId, fromEngine<CP_CARD_PIN_STRENGTH_CHANGE>},
    {CP_CARD_PIN_STRENGTH_UNBLOCK, Flags::PinId, fromEngine<CP_CARD_PIN_STRENGTH_UNBLOCK>},
    {CP_CARD_KEYSIZES, Flags::Any, getKeySizes},
    {CP_CARD_CACHE_MODE, Flags::Zero, getCacheMode},
    {kPinInfoEx, Flags::Any, getPinInfoExtended},
    {CP_PIN_CONTEXT_STRING, Flags::Any, getPinContextString},
    {CP_CARD_AUTHENTICATED_STATE, Flags::Zero, getAuthenticatedState},
    {CP_CARD_GUID, Flags::Zero, fromEngine<CP_CARD_GUID>},
    {CP_SUPPORTS_WIN_X509_ENROLLMENT, Flags::Zero, getX509Enrollment},
    {CP_CARD_SERIAL_NO, Flags::Zero, fromEngine<CP_CARD_SERIAL_NO>},
    {CP_CARD_FREE_SPACE, Flags::Zero, fromEngine<CP_CARD_FREE_SPACE>},
};

bool flagsFit(Flags rule, DWORD flags) {
    switch (rule) {
        case Flags::Zero: return flags == 0;
        case Flags::PinId: return isValidPinId(flags);
        case Flags::Any: return true;
    }
    return false;
}

VxResult getProperty(Token& token, const wchar_t* name, BYTE* data, DWORD size, DWORD* length, DWORD flags) {
    const CARD_DATA& card = *token.card;
    logMessage("CARD", {logPtr("card->hScard", card.hScard), logPtr("card->hSCardCtx", card.hSCardCtx),
                        logPtr("card->pbAtr", card.pbAtr), logPtr("card->pvVendorSpecific", card.pvVendorSpecific)});
    if (!isCallerText(name) || !callerCanWrite(length) || (size != 0 && !callerCanWrite(data, size))) {
        return SCARD_E_INVALID_PARAMETER;
    }
    uint32_t answered = 0;
    const PropertyOutput out = {{data, size}, answered};
    const std::wstring_view wanted = name;
    VxResult result = VXR_OK;
    const auto* property =
        std::ranges::find_if(kCardProperties, [&](const CardProperty& p) { return p.name == wanted; });
    if (property == std::end(kCardProperties)) {
        result = engineGet(token, name, out, flags);
    } else if (!flagsFit(property->flags, flags)) {
        return SCARD_E_INVALID_PARAMETER;
    } else {
        result = property->get(token, out, flags);
    }
    // The length tells a caller with too small a buffer how much to offer.
    if (result == VXR_OK || result == static_cast<VxResult>(SCARD_E_INSUFFICIENT_BUFFER)) *length = answered;
    if (result == VXR_OK && data != nullptr) logMessage("CardGetProperty", {logBytes("pbData", {data, answered})});
    return result;
}

// Writing.

VxResult needAdmin(Token& token) {
    return cmAdminAuthenticated(token) ? VXR_OK : SCARD_W_SECURITY_VIOLATION;
}

VxResult engineSet(Token& token, const wchar_t* name, ByteView value, DWORD flags) {
    if (token.md->setProperty == nullptr) return SCARD_E_INVALID_PARAMETER;
    return token.md->setProperty(token, name, value, flags);
}

VxResult setParentWindow(Token& token, ByteView value) {
    ByteReader in(value);
    uint64_t window = 0;
    if (value.size() != sizeof window || !in.le64(window)) return SCARD_E_INVALID_PARAMETER;
    if (window != 0 && IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(window))) == FALSE) {
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
    token.parentWindow = static_cast<uintptr_t>(window);
    return VXR_OK;
}

VxResult setPinContextString(Token& token, ByteView value) {
    token.pinContextString.clear();
    if (value.empty()) return VXR_OK;
    return token.pinContextString.assign(value) == VXR_OK ? VXR_OK : VXR_NO_MEMORY;
}

VxResult setPinInfo(Token& token, ByteView value, DWORD pinId) {
    if (value.size() != kPinInfoSize || !isValidPinId(pinId)) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(needAdmin(token));
    ByteReader in(value);
    uint32_t version = 0;
    uint32_t cacheVersion = 0;
    const bool read = in.le32(version) && in.skip(16) && in.le32(cacheVersion);
    if (!read || version != kPinInfoVersion || cacheVersion != kPinInfoVersion) return VXR_REVISION_MISMATCH;
    return engineSet(token, CP_CARD_PIN_INFO, value, pinId);
}

VxResult setPinStrength(Token& token, ByteView value, DWORD flags) {
    ByteReader in(value);
    uint32_t strength = 0;
    if ((flags != 1 && flags != 2) || value.size() != sizeof strength || !in.le32(strength)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    VX_TRY(needAdmin(token));
    // The card takes no other strength than its own, which these are.
    return strength == 1 || strength == 2 ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

// Windows may ask to change these, which the card cannot do.
VxResult refuseChange(Token& token, ByteView value, uint32_t lowest, uint32_t highest) {
    ByteReader in(value);
    uint32_t number = 0;
    if (value.size() != sizeof number || !in.le32(number) || number < lowest || number > highest) {
        return SCARD_E_INVALID_PARAMETER;
    }
    return cmAdminAuthenticated(token) ? SCARD_E_UNSUPPORTED_FEATURE : SCARD_W_SECURITY_VIOLATION;
}

VxResult setWithAdmin(Token& token, const wchar_t* name, ByteView value, DWORD flags, size_t size) {
    if (flags != 0 || value.size() != size) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(needAdmin(token));
    return engineSet(token, name, value, flags);
}

VxResult setProperty(Token& token, const wchar_t* name, const BYTE* data, DWORD size, DWORD flags, VxResult& pinCheck) {
    if (!isCallerText(name) || (data != nullptr && !callerCanRead(data, size))) return SCARD_E_INVALID_PARAMETER;
    const ByteView value = data != nullptr ? ByteView(data, size) : ByteView();
    const std::wstring_view wanted = name;
    if (wanted == CP_PIN_CONTEXT_STRING)
        return flags == 0 ? setPinContextString(token, value) : SCARD_E_INVALID_PARAMETER;
    if (data == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (wanted == CP_PARENT_WINDOW) return flags == 0 ? setParentWindow(token, value) : SCARD_E_INVALID_PARAMETER;
    if (wanted == CP_CARD_SERIAL_NO) return setWithAdmin(token, name, value, flags, 12);
    if (wanted == CP_CARD_PIN_STRENGTH_VERIFY) return setPinStrength(token, value, flags);
    if (wanted == CP_CARD_PIN_INFO) return setPinInfo(token, value, flags);
    if (wanted == CP_CARD_GUID) return setWithAdmin(token, name, value, flags, 16);
    if (wanted == CP_CARD_CACHE_MODE) {
        return flags == 0 ? refuseChange(token, value, CP_CACHE_MODE_GLOBAL_CACHE, CP_CACHE_MODE_NO_CACHE)
                          : SCARD_E_INVALID_PARAMETER;
    }
    if (wanted == CP_SUPPORTS_WIN_X509_ENROLLMENT) {
        return flags == 0 ? refuseChange(token, value, 0, 1) : SCARD_E_INVALID_PARAMETER;
    }
    if (wanted == kPinCheck) {
        // The caller is told the rule that the PIN breaks in the engine's own words.
        pinCheck = engineSet(token, name, value, flags);
        return VXR_OK;
    }
    return engineSet(token, name, value, flags);
}

}  // namespace

DWORD WINAPI CardGetProperty(CARD_DATA* card, LPCWSTR wszProperty, PBYTE pbData, DWORD cbData, PDWORD pdwDataLen,
                             DWORD dwFlags) {
    return cardCall({kModule, __func__}, card,
                    {logPtr("card", card), logCallerText("wszProperty", wszProperty), logInt("cbData", cbData),
                     logHex("dwFlags", dwFlags)},
                    [&](Token& token) { return getProperty(token, wszProperty, pbData, cbData, pdwDataLen, dwFlags); });
}

DWORD WINAPI CardSetProperty(CARD_DATA* card, LPCWSTR wszProperty, PBYTE pbData, DWORD cbDataLen, DWORD dwFlags) {
    VxResult pinCheck = VXR_OK;
    const DWORD code =
        cardCall(changingEntry(kModule, __func__), card,
                 {logPtr("card", card), logCallerText("wszProperty", wszProperty), logInt("cbDataLen", cbDataLen),
                  logHex("dwFlags", dwFlags)},
                 [&](Token& token) { return setProperty(token, wszProperty, pbData, cbDataLen, dwFlags, pinCheck); });
    return code == ERROR_SUCCESS ? pinCheck : code;
}
