// Deletes files.
#pragma once

#include "Norvane/link/file_commands.h"

// On both kinds of card. VXR_NOT_FOUND for a missing file or directory.
VxResult nrv_DELETE(NrvContext& ctx, std::string_view dir, std::string_view name);

// On the file-system card. The file directory is left alone.
VxResult nrv_DELETE_EF(NrvContext& ctx, FileId id);

// Deletes until the id is gone, and does no bookkeeping: some cards hold several files under one id.
VxResult nrv_eraseFileId(NrvContext& ctx, FileId id);
