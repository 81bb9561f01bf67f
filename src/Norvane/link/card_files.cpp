#include "Norvane/link/card_files.h"

#include "TOOL/base/strings.h"

FileId nrvWellKnownFileId(std::string_view dir, std::string_view name) {
    if (dir.empty() && name == "cardid") return kFileCardId;
    if (dir.empty() && name == "cardcf") return kFileCardCf;
    if (dir.empty() && name == "cardapps") return kFileCardApps;
    if (dir == "mscp" && name == "cmapfile") return kFileCmapFile;
    return 0;
}

FileId nrvIsMc1Data(std::string_view dir, std::string_view file, uint32_t type) {
    constexpr uint32_t kMc1Type = 8;
    return type == kMc1Type && equalsIgnoreCase(dir, "data") && equalsIgnoreCase(file, "mc1") ? kFileRole3Config : 0;
}
