#include <cstdio>

#include "CRYPTO/hash.h"
#include "Norvane/containers/container_name.h"

VxResult nrv_guidToText(ByteView data, GuidText& text) {
    Digest digest;
    VX_TRY(hashOf(sha1Init, {data}, digest));
    const ByteView d = digest.view();
    char chars[kGuidTextLength + 1] = {};
    std::snprintf(chars, sizeof chars, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", d[0],
                  d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    return text.assign(chars) ? VXR_OK : VXR_GENERAL;
}
