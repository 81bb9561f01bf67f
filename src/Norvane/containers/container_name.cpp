#include "Norvane/containers/container_name.h"

#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "Norvane/containers/public_keys.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kUncompressed = 0x04;
constexpr size_t kRandomNameSize = 16;

// 04, its length, and the point 04 || X || Y.
VxResult wrapEcPoint(ByteView point, Buffer& wrapped) {
    if (point.empty() || point[0] != kUncompressed || point.size() > UINT8_MAX) return CKR_ARGUMENTS_BAD;
    VX_TRY(wrapped.resize(3 + point.size()));
    ByteWriter out(wrapped.bytes());
    out.u8(kTagOctetString);
    if (point.size() > 127) out.u8(0x81);
    out.u8(lowByte(point.size())).bytes(point);
    wrapped.truncate(out.size());
    return out.ok() ? VXR_OK : VXR_GENERAL;
}

}  // namespace

VxResult nrv_computeContainerNameFromPubKey(NrvContext& ctx, KeyId keyId, bool isEc, GuidText& name) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("isEc", isEc)});
    Buffer key;
    if (isEc) {
        Buffer point;
        VX_TRY(log, nrv_getEccPubKey(ctx, keyId, point));
        VX_TRY(log, wrapEcPoint(point.view(), key));
    } else {
        VX_TRY(log, nrv_getRsaModulus(ctx, keyId, key));
    }
    VX_TRY(log, nrv_guidToText(key.view(), name));
    log.add({logString("containerName", name.view())});
    return log.leave(VXR_OK);
}

VxResult nrvRandomContainerName(GuidText& name) {
    Secret<kRandomNameSize> random = Secret<kRandomNameSize>::zeros();
    VX_TRY(rngGetBytes(random.bytes()));
    return nrv_guidToText(random.view(), name);
}
