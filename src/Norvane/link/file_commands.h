// The card's own file commands. They know nothing of names, caches or the free-space figure.
#pragma once

#include "Norvane/file_info.h"
#include "Norvane/link/card_files.h"

struct NrvContext;

// VXR_NOT_FOUND when the card has no such file.
VxResult nrv_SELECT_FILE_BY_ID(NrvContext& ctx, FileId id, FileInfo* info = nullptr);
VxResult nrv_SELECT_FILE_BY_PATH(NrvContext& ctx, const CardPath& path, FileInfo* info = nullptr);
VxResult nrv_selectMF(NrvContext& ctx);

// The same, telling apart the card's own answer that the file is not there. Only that answer may be remembered.
VxResult nrvSelectFile(NrvContext& ctx, FileId id, FileInfo* info, bool& cardSaysMissing);

enum class SmUse : uint8_t {
    AsConfigured,
    Tolerant,  // a session is used when it is on, and never opened
};

// Fills all of `data` from the start of the selected file.
VxResult nrv_READ_BIN(NrvContext& ctx, MutableBytes data, SmUse smUse = SmUse::AsConfigured);

// These two act on the selected file.
VxResult nrv_WRITE_BIN(NrvContext& ctx, size_t offset, ByteView data);
VxResult nrv_DELETE_BIN(NrvContext& ctx);

// A transparent file with the id, size and attributes in `file`. The master file must be selected.
VxResult nrv_CREATE_EF_BIN(NrvContext& ctx, const FileInfo& file);
