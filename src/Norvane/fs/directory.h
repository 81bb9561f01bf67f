// Reads and keeps the card's lists of files and directories, and creates and deletes directories.
#pragma once

#include "Norvane/directory_records.h"

struct NrvContext;

// On both kinds of card. The file-system card lists the files of all directories, whichever is asked for.
VxResult nrv_readDirDir(NrvContext& ctx, DirDir& dirs);
VxResult nrv_readFileDir(NrvContext& ctx, std::string_view dir, FileDir& files);

// SCARD_E_DIR_NOT_FOUND unless `dir` is the root or is listed.
VxResult nrv_checkDirExists(NrvContext& ctx, std::string_view dir);

// VXR_NOT_FOUND for a file that is not listed.
VxResult nrv_FILE_NAME_TO_ID(NrvContext& ctx, std::string_view dir, std::string_view name, FileId& id);

// Creating a directory that exists succeeds and changes nothing.
VxResult nrv_createDir(NrvContext& ctx, std::string_view dir, DirAccessKind access);
VxResult nrv_deleteDir(NrvContext& ctx, std::string_view dir);

// On the file-system card. VXR_CARD_FULL when the list's file has no room for the records.
VxResult nrv_writeFileDir(NrvContext& ctx, const FileDir& files);
VxResult nrv_writeDirDir(NrvContext& ctx, const DirDir& dirs);

// The first id of the form 0x02nn, from 0x0205 up to the number of records that the file directory has room for, that
// no record holds. VXR_NOT_FOUND when all are taken.
VxResult nrv_findFreeEFID(NrvContext& ctx, const FileDir& files, FileId& id);

// Records a file's new size. VXR_NOT_FOUND for a file that is not listed.
VxResult nrv_updateFileRec(NrvContext& ctx, FileId id, uint16_t size);
