#include "MINIDRIVER/container_keys.h"

#include <cstdio>

#include "CRYPTO/random.h"
#include "MINIDRIVER/login_state.h"
#include "TOOL/base/byte_reader.h"
#include "windows/process.h"

VxResult cmNewKeyId(CmKeyIdText& text) {
    ByteArray<8> random{};
    VX_TRY(rngGetBytes(random));
    ByteReader in(random);
    uint32_t first = 0;
    uint32_t second = 0;
    if (!in.le32(first) || !in.le32(second)) return VXR_FAILED;
    std::snprintf(text.data(), text.size(), "%08lx%08lx", static_cast<unsigned long>(first),
                  static_cast<unsigned long>(second));
    return VXR_OK;
}

namespace {

bool roleLoggedIn(Token& token, PinId pinId, LoginNow login) {
    if (login == LoginNow::MayAsk) return cmRoleAuthenticated(token, pinId);
    return pinId == kPinIdUser ? cmUserAuthenticated(token) : cmPinIdAuthenticated(token, pinId);
}

}  // namespace

VxResult cmCheckNeededLogin(Token& token, const CmNewKey& key, LoginNow login) {
    if (token.md->getNeededLoginPin == nullptr) return VXR_OK;
    PinId needed = key.pinId;
    const NeededLoginQuery query = {
        .signature = key.signature, .keySize = key.bits, .index = key.index, .requested = key.pinId, .alg = key.alg};
    VX_TRY(token.md->getNeededLoginPin(token, query, needed));
    if (needed == key.pinId || isCertTestProcess() || roleLoggedIn(token, needed, login)) return VXR_OK;
    return SCARD_W_SECURITY_VIOLATION;
}

VxResult cmMapCreationFailure(VxResult result, PinId pinId) {
    if ((result == CKR_TEMPLATE_INCONSISTENT && pinId != kPinIdUser) || result == CKR_KEY_FUNCTION_NOT_PERMITTED) {
        return SCARD_E_INVALID_PARAMETER;
    }
    return result == CKR_DEVICE_MEMORY ? SCARD_E_NO_MEMORY : result;
}

VxResult cmCheckKeyLogin(Token& token, const CmKey& key, LoginNow login) {
    if (isCertTestProcess() && !cmUserAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;
    return roleLoggedIn(token, key.pinId, login) ? VXR_OK : SCARD_W_SECURITY_VIOLATION;
}
