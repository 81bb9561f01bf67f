// Writes the files that hold the roles' records: each has a fixed size, and is written whole.
#pragma once

#include "Norvane/context.h"
#include "Norvane/fs/file_info.h"

// VXR_BAD_DATA when the file on the card has another size; nothing is written then.
VxResult nrv_rewritePinFile(NrvContext& ctx, FileId id, ByteView content);
