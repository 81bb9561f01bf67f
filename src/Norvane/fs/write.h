// Replaces the content of files. Only the bytes that differ from the cached copy are sent, and a file of another size
// is deleted and made anew.
#pragma once

#include "Norvane/link/file_commands.h"

// On the file-system card.
VxResult nrvmd_WRITE(NrvContext& ctx, FileId id, ByteView data);

// The file-system card goes by the id, the .NET card by the names.
struct FileRef {
    FileId id = 0;
    std::string_view dir = {};
    std::string_view name = {};
};

// On the .NET card the written data goes to the public cache only when the file's own access bytes let everyone read
// it, and to the private cache otherwise.
VxResult nrv_write(NrvContext& ctx, const FileRef& file, ByteView data);

// Refuses read-only files, and a container map that changes a read-only container.
VxResult nrv_WRITE_BY_NAME(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data);

// The card identifier of applets 4.4 and later. A missing file is made after the pattern of "cardid".
VxResult nrv_writeCardGuid(NrvContext& ctx, ByteView guid);
