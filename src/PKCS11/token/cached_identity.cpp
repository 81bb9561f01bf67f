#include "PKCS11/token/cached_identity.h"

#include "TOOL/base/clock.h"
#include "log/log.h"
#include "service/service_client.h"

namespace {

constexpr const char* kModule = "PKCS11.token";
constexpr int64_t kMarkerCopyLifeMs = 2500;

bool hasRealReader(const Token& token) {
    return token.driver == &kPcscDriver;
}

void renewMarkerCopy(Token& token) {
    token.markerCopyValid = true;
    token.markerCopyTick = tickMs();
}

}  // namespace

VxResult getCachedSN(Token& token) {
    LogScope log(kModule, __func__, {logHex("cardState", token.scardState)}, LogLayer::Token);
    if (!hasRealReader(token)) return log.leave(VXR_NO_SERVICE);
    return log.leave(srvGetCachedSN(token.slot.uniqueName, token.scardState, token.serial));
}

VxResult setCachedSN(Token& token) {
    LogScope log(kModule, __func__, {logHex("cardState", token.scardState)}, LogLayer::Token);
    if (!hasRealReader(token)) return log.leave(VXR_NO_SERVICE);
    return log.leave(srvSetCachedSN(token.slot.uniqueName, token.scardState, &token.serial));
}

VxResult getCachedMarker(Token& token) {
    LogScope log(kModule, __func__, {}, LogLayer::Token);
    if (!hasRealReader(token)) return log.leave(VXR_NO_SERVICE);
    const VxResult result = srvGetCachedMarker(token.slot.uniqueName, token.marker);
    if (result == VXR_OK || !token.markerCopyValid) return log.leave(result);
    if (tickMs() - token.markerCopyTick > kMarkerCopyLifeMs) {
        token.markerCopyValid = false;
        return log.leave(result);
    }
    renewMarkerCopy(token);
    return log.leave(VXR_OK);
}

VxResult setCachedMarker(Token& token) {
    LogScope log(kModule, __func__, {}, LogLayer::Token);
    if (!hasRealReader(token)) return log.leave(VXR_NO_SERVICE);
    srvSetCachedMarker(token.slot.uniqueName, &token.marker);
    renewMarkerCopy(token);
    return log.leave(VXR_OK);
}
