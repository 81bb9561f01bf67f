// Creates files. New files hold zeros.
#pragma once

#include "Norvane/directory_records.h"

struct NrvContext;

struct NewFile {
    std::string_view dir;
    std::string_view name;
    size_t size = 0;
    FileAccessKind access = FileAccessKind::EveryoneReadUserWrite;
};

// On both kinds of card. VXR_EXISTS for a file that is there already. `id` is set in that case too; the .NET card's
// files have none.
VxResult nrv_createEF(NrvContext& ctx, const NewFile& file, FileId* id = nullptr);

// Creates a file on the .NET card unless its directory lists it, which `existed` tells.
VxResult nrvnet_createFileEx(NrvContext& ctx, const NewFile& file, bool* existed = nullptr);

// Creates the pin-link file; VXR_EXISTS when it is there.
VxResult nrv_CREATE_EF_BY_ID(NrvContext& ctx);
