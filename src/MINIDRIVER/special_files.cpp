#include "MINIDRIVER/special_files.h"

#include "MINIDRIVER/card_state.h"
#include "MINIDRIVER/cert_files.h"
#include "MINIDRIVER/file_names.h"
#include "MINIDRIVER/md_calls.h"
#include "Norvane/fs/marker.h"
#include "TOOL/base/strings.h"
#include "cache/cache.h"

namespace {

bool isCardcfFile(std::string_view name) {
    return equalsIgnoreCase(name, kCardCfName);
}

bool isContainerCertFile(std::string_view name) {
    constexpr size_t kCertNameSize = 5;
    const std::string_view prefix = name.substr(0, 3);
    return name.size() == kCertNameSize && (equalsIgnoreCase(prefix, "ksc") || equalsIgnoreCase(prefix, "kxc")) &&
           containerFileIndex(name).has_value();
}

constexpr CmSpecialFile kSpecialFiles[] = {
    {kRootDir, isCardcfFile, cmWriteCardcf, nullptr},
    {kMscpDir, isContainerCertFile, writeCert, removeCert},
};

}  // namespace

const CmSpecialFile* cmFindSpecialFile(std::string_view dir, std::string_view name) {
    for (const CmSpecialFile& file : kSpecialFiles) {
        if (cmIsSameDirName(file.dir, dir) && file.accepts(name)) return &file;
    }
    return nullptr;
}

VxResult cmWriteCardcf(Token& token, std::string_view name, ByteView data) {
    if (data.size() > sizeof(CardMarker)) return VXR_BUFFER_TOO_SMALL;
    VX_TRY(cmWriteFile(token, kRootDir, name, data));
    // The card holds the whole change now. What the cache holds was found in the shared file when the call began, or
    // read from the card since, and so carries over under the new marker.
    vxCacheEndChange(token.publicCache, true);
    CardMarker marker = {};
    std::ranges::copy(data, marker.begin());
    VX_TRY(nrv_getMarkerFromGUID(token, marker));
    return cmUpdateTransactionEx(token, false, &marker);
}
