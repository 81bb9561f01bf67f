// The card's files as Windows sees them. Most are what the card holds, but certificates and the root store are handed
// out compressed, the container map repaired and at full length, and "cardcf" and "cardid" have places of their own.
// The root is the empty directory name.
#pragma once

#include "Norvane/directory_records.h"

struct NrvContext;

struct MdFileInfo {
    size_t size = 0;
    FileAccessKind access = FileAccessKind::Unknown;  // 1 to 6
};

struct MdFreeSpace {
    uint32_t freeBytes = 0;
    uint32_t freeContainers = 0;
    uint32_t maxContainers = 0;
};

VxResult nrv_md_getFileInfo(NrvContext& ctx, std::string_view dir, std::string_view name, MdFileInfo& info);

// `out` has the size that nrv_md_getFileInfo reports. What the content does not fill becomes zero.
VxResult nrv_md_readFile(NrvContext& ctx, std::string_view dir, std::string_view name, MutableBytes out);

VxResult nrv_md_writeFile(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data);

// The names one after another, each with its terminator.
VxResult nrv_md_enumFiles(NrvContext& ctx, std::string_view dir, Buffer& names);
VxResult nrv_md_enumDirs(NrvContext& ctx, Buffer& names);

VxResult nrv_md_createDir(NrvContext& ctx, std::string_view dir, bool adminOnly);

// `accessCondition` is the caller's, 1 to 7. `data`, unless it is empty, is written at once.
VxResult nrv_md_createFile(NrvContext& ctx, std::string_view dir, std::string_view name, size_t size,
                           uint32_t accessCondition, ByteView data);

// A container's certificate takes its object files with it.
VxResult nrv_md_deleteFile(NrvContext& ctx, std::string_view dir, std::string_view name);

VxResult nrv_md_getFreeSpace(NrvContext& ctx, MdFreeSpace& space);
