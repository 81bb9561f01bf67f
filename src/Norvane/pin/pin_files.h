// Writes the files that hold the roles' records: each has a fixed size, and only the bytes that changed are sent.
#pragma once

#include "Norvane/context.h"
#include "Norvane/file_info.h"

// VXR_BAD_DATA when the file on the card has another size; nothing is written then.
VxResult nrv_rewritePinFile(NrvContext& ctx, FileId id, ByteView content);
