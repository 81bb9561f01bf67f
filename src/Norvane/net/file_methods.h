// The .NET card's methods for files and directories. Names are cut to eight characters, and the root is the empty
// directory name. Listings and file properties are cached, and so is the card's word that a file is missing.
#pragma once

#include "Norvane/context.h"
#include "Norvane/directory_records.h"

// Fills the size and the access bytes. VXR_NOT_FOUND for a missing file.
VxResult nrvnet_getFileProperties(NrvContext& ctx, std::string_view dir, std::string_view name, FileInfo& info);

// Whether everyone may read the file. Only such a file's content is kept in the public cache, which every process and
// every account of the machine may read.
bool nrvnet_isReadFree(const FileInfo& info);

// Always asks the card. VXR_BUFFER_TOO_SMALL for a file of more than `size` bytes.
VxResult nrvnet_readFile(NrvContext& ctx, std::string_view dir, std::string_view name, size_t size, Buffer& data);

// The whole file through the caches. A cached copy stands only while the login that its access bytes ask for is there;
// otherwise the card is read, and decides.
VxResult nrvnet_READ(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& data, bool isPublic);

// CKR_DEVICE_MEMORY when the card has less free memory than the data's length. Empty data writes nothing.
VxResult nrvnet_writeFile(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data, bool isPublic,
                          bool updateCache);

VxResult nrvnet_createFile(NrvContext& ctx, std::string_view dir, std::string_view name, const NetAccessBytes& access,
                           size_t initialSize);
VxResult nrvnet_deleteFile(NrvContext& ctx, std::string_view dir, std::string_view name);

// An empty list for a directory that the card refuses to list.
VxResult nrvnet_getFiles(NrvContext& ctx, std::string_view dir, FileDir& files);

// VXR_NOT_FOUND and an empty list when the card refuses.
VxResult nrvnet_readDirDir(NrvContext& ctx, DirDir& dirs);

VxResult nrvnet_createDirectory(NrvContext& ctx, std::string_view dir, const NetAccessBytes& access);
VxResult nrvnet_deleteDirectory(NrvContext& ctx, std::string_view dir);

// The next read of the file asks the card for its content.
void nrvnet_dropCachedFileData(NrvContext& ctx, std::string_view dir, std::string_view name);
