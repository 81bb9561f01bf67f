// Who may read, write and delete a file.
#pragma once

#include <optional>

#include "Norvane/directory_records.h"
#include "TOOL/base/bytes.h"

struct NrvContext;

// By the attribute that governs on this reader.
bool nrv_isReadFree(const NrvContext& ctx, const FileInfo& file);
bool nrv_isDeleteAllowed(const NrvContext& ctx, const FileInfo& file);

// The secure-messaging bits that go into the access conditions of new files and keys. Byte 0 holds the card's own
// conditions: the low nibble for ordinary readers, the high one for CTL readers.
using SmAccessInfo = ByteArray<32>;

// All zero when the card has no such file.
VxResult nrv_GetSMACInfo(NrvContext& ctx, SmAccessInfo& info);

// Sets both attributes of a new file, with the card's secure-messaging conditions added.
VxResult nrv_buildFileAC(NrvContext& ctx, FileAccessKind kind, FileInfo& file);

// Empty for the kinds that the .NET card does not have.
std::optional<NetAccessBytes> netAccessBytesOf(FileAccessKind kind);
std::optional<NetAccessBytes> netAccessBytesOf(DirAccessKind kind);

// The minidriver's access condition, 1 to 6, of a file on each kind of card.
FileAccessKind nrv_mdAccessFromAcBytes(const NetAccessBytes& bytes);
FileAccessKind nrv_mdAccessFromFileRec(const FileDirRecord& record);

// CKR_TOKEN_WRITE_PROTECTED for a card that is marked read-only.
VxResult nrv_checkCardWritable(NrvContext& ctx);

// VXR_FILE_READ_ONLY for "cardsis" and for the key objects of a read-only container.
VxResult nrv_checkFileWritable(NrvContext& ctx, std::string_view dir, std::string_view name);
