// Reads whole files through the caches. A file that anyone may read is kept in the public cache, any other in the
// private one, and a missing file is remembered as missing.
#pragma once

#include "Norvane/link/file_commands.h"
#include "TOOL/base/buffer.h"

// By id, on the file-system card. VXR_NOT_FOUND for a missing file. A failure leaves the output as it was.
VxResult nrv_GET_INFO(NrvContext& ctx, FileId id, FileInfo& info);
VxResult nrv_READ_EX(NrvContext& ctx, FileId id, Buffer& data, SmUse smUse);
VxResult nrv_readFile(NrvContext& ctx, FileId id, Buffer& data);

// By name, on both kinds of card.
VxResult nrv_getInfoByName(NrvContext& ctx, std::string_view dir, std::string_view name, FileInfo& info);
VxResult nrv_readByName(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& data);
