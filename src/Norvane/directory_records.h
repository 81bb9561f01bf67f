// The card's files lie side by side and are known by number. Their names and directories are in two lists: the file
// directory and the directory of directories. The .NET card's listings take the same shape.
#pragma once

#include <optional>

#include "Norvane/file_info.h"
#include "TOOL/base/buffer.h"

inline constexpr size_t kMaxCardNameSize = 8;
using CardName = FixedString<kMaxCardNameSize + 1>;

// Only the first eight characters of a name count.
constexpr CardName cardName(std::string_view name) {
    CardName cut;
    cut.appendCut(name);
    return cut;
}

inline constexpr std::string_view kRootDir = "";
inline constexpr std::string_view kMscpDir = "mscp";
inline constexpr std::string_view kP11Dir = "p11";
inline constexpr std::string_view kCardIdName = "cardid";
inline constexpr std::string_view kCardCfName = "cardcf";
inline constexpr std::string_view kCmapFileName = "cmapfile";
inline constexpr std::string_view kMsRootsName = "msroots";

struct FileDirRecord {
    FileId id = 0;
    uint16_t size = 0;
    CardName name;
    CardName dir;  // empty for the root
    FileAccessKind access = FileAccessKind::Invalid;
};

// Who may create files in a directory, or delete it.
enum class DirAccessKind : uint8_t { Invalid = 0, User = 1, Admin = 2 };

struct DirDirRecord {
    CardName name;
    DirAccessKind access = DirAccessKind::Invalid;
};

inline constexpr size_t kMaxFiles = 255;
inline constexpr size_t kMaxDirs = 16;
using FileDir = BoundedVector<FileDirRecord, kMaxFiles>;
using DirDir = BoundedVector<DirDirRecord, kMaxDirs>;

// Each list is stored as a count and then its records.
inline constexpr size_t kFileDirRecordSize = 21;
inline constexpr size_t kDirDirRecordSize = 9;
inline constexpr size_t kMaxFileDirSize = 1 + kMaxFiles * kFileDirRecordSize;
inline constexpr size_t kDirDirSize = 1 + kMaxDirs * kDirDirRecordSize;

// False when the count promises more records than there are.
[[nodiscard]] bool decodeFileDir(ByteView bytes, FileDir& files);
[[nodiscard]] bool decodeDirDir(ByteView bytes, DirDir& dirs);

// These fill all of `out`, with zeros behind the last record. False when the records do not fit.
[[nodiscard]] bool encodeFileDir(const FileDir& files, MutableBytes out);
[[nodiscard]] bool encodeDirDir(const DirDir& dirs, MutableBytes out);

std::optional<size_t> nrv_findDirIndex(const DirDir& dirs, std::string_view dir);
std::optional<size_t> nrv_findEF(const FileDir& files, std::string_view dir, std::string_view name);
