#include <cstdio>

#include "CRYPTO/hash.h"
#include "Norvane/containers/container_name.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

VxResult nrv_guidToText(ByteView data, GuidText& text) {
    Digest digest;
    VX_TRY(hashOf(sha1Init, {data}, digest));
    const ByteView d = digest.view();
    char chars[kGuidTextLength + 1] = {};
    std::snprintf(chars, sizeof chars, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", d[0],
                  d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    return text.assign(chars) ? VXR_OK : VXR_GENERAL;
}

VxResult nrv_parseNameIndex(std::string_view name, ContainerIndex& index) {
    constexpr size_t kNameSize = 8;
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
