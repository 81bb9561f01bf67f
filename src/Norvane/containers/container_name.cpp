/*
 * Names containers by hashing: the SHA-1 of a key's public part, written in the form of a GUID, so
 * that the same key gives the same name each time. Where no key is to be used, random bytes take
 * the same path through nrv_guidToText. Apart from that, an index is read back from the end of a
 * file name.
 */
#include "Norvane/containers/container_name.h"

#include <cstdio>

#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "Norvane/containers/public_keys.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kUncompressed = 0x04;
constexpr size_t kRandomNameSize = 16;

// 04, its length, and the point 04 || X || Y.
VxResult wrapEcPoint(ByteView point, Buffer& wrapped) {
    if (point.empty() || point[0] != kUncompressed || point.size() > UINT8_MAX) return CKR_ARGUMENTS_BAD;
    // Three bytes are the longest header. A 65-byte point needs only 04 41, so 67 bytes remain
    // after the cut; a 133-byte point takes 04 81 85 and fills all 136.
    VX_TRY(wrapped.resize(3 + point.size()));
    ByteWriter out(wrapped.bytes());
    out.u8(kTagOctetString);
    if (point.size() > 127) out.u8(0x81);
    out.u8(lowByte(point.size())).bytes(point);
    wrapped.truncate(out.size());
    return out.ok() ? VXR_OK : VXR_GENERAL;
}

}  // namespace

VxResult nrv_guidToText(ByteView data, GuidText& text) {
    Digest digest;
    VX_TRY(hashOf(sha1Init, {data}, digest));
    // Only the first 16 of the digest's 20 bytes go into the name.
    const ByteView d = digest.view();
    char chars[kGuidTextLength + 1] = {};
    std::snprintf(chars, sizeof chars, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", d[0],
                  d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    return text.assign(chars) ? VXR_OK : VXR_GENERAL;
}

VxResult nrv_parseNameIndex(std::string_view name, ContainerIndex& index) {
    constexpr size_t kNameSize = 8;
    // Characters after the eighth do not count: "abcdef0123" is cut to "abcdef01" and gives 1,
    // while "cert0A" gives 10.
    const std::string_view cut = textUpToNul(name.substr(0, kNameSize));
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const int high = cut.size() >= 2 ? digit(cut[cut.size() - 2]) : -1;
    const int low = cut.size() >= 2 ? digit(cut.back()) : -1;
    if (high < 0 || low < 0) {
        logMessage("Invalid file name index", {logString("name", cut)});
        return VXR_BAD_DATA;
    }
    index = static_cast<ContainerIndex>(high << 4 | low);
    return VXR_OK;
}

VxResult nrv_computeContainerNameFromPubKey(NrvContext& ctx, KeyId keyId, bool isEc, GuidText& name) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("isEc", isEc)});
    Buffer key;
    // The hash covers the wrapped point for an elliptic-curve key but the bare modulus for RSA;
    // other input bytes would give existing keys new names.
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
