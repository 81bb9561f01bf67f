// What a card says about one file: its control parameters, and the conditions under which it may be used.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"
#include "apdu/card_path.h"

// What a file takes on the card besides its content.
inline constexpr int64_t kFileOverhead = 14;

// Who may do what with a new file. 1 to 6 are the minidriver's access conditions. The card may hold any value.
enum class FileAccessKind : uint8_t {
    Invalid = 0,
    EveryoneReadUserWrite = 1,
    UserWriteExecute = 2,
    EveryoneReadAdminWrite = 3,
    Unknown = 4,  // no conditions
    UserReadWrite = 5,
    AdminReadWrite = 6,
    Everyone = 7,
    Permanent = 8,  // everyone reads, the administrator updates, nobody deletes
};

// A compact security attribute: the access-mode byte, then one condition byte for each of its bits, highest first.
using SecAttr = ByteArray<8>;

inline constexpr uint8_t kAccessDelete = 0x40;
inline constexpr uint8_t kAccessUpdate = 0x02;
inline constexpr uint8_t kAccessRead = 0x01;
inline constexpr uint8_t kConditionNever = 0xFF;

// The rights of the administrator, the user and everyone on a file of the .NET card.
using NetAccessBytes = ByteArray<3>;

inline constexpr uint8_t kTransparentFile = 1;
inline constexpr uint8_t kFileOperational = 5;

// The .NET card fills in only `size` and `netAccess`.
struct FileInfo {
    uint8_t type = 0;
    FileId id = 0;
    uint16_t size = 0;
    uint8_t status = 0;
    SecAttr secAttr = {};
    SecAttr secAttr_CTL = {};  // governs on a contactless reader
    NetAccessBytes netAccess = {};

    // How the cache remembers a file that does not exist.
    constexpr bool isMissing() const { return type == 0 && id == 0 && size == 0 && status == 0; }
};

// The form in which the cache keeps it.
using FileInfoBytes = ByteArray<25>;
FileInfoBytes encodeFileInfo(const FileInfo& info);
FileInfo decodeFileInfo(const FileInfoBytes& bytes);

enum class FcpResult : uint8_t { Ok, InvalidData, InvalidTag };

// The answer to SELECT.
[[nodiscard]] FcpResult decodeFcp(ByteView answer, FileInfo& info);

// The bytes of the attribute that count.
size_t nrv_secAttrLength(const SecAttr& attribute);

// The condition of one access mode, or kConditionNever when the attribute has none. VXR_BAD_ARGUMENT for several modes.
VxResult nrv_secAttrGetSC(const SecAttr& attribute, uint8_t accessMode, uint8_t& condition);
