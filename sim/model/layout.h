// The formats of the files that describe the file-system card to its hosts, and what things cost in memory.
#pragma once

#include "base/bytes.h"

namespace sim {

inline constexpr uint16_t kMasterFile = 0x3F00;
inline constexpr uint8_t kCardKeyId = 2;  // mutual authentication
inline constexpr uint8_t kFirstContainerKeyId = 0x10;

inline constexpr uint32_t kFileOverhead = 14;
uint32_t memoryOfKey(uint16_t bits);

// The card's truth values.
inline constexpr uint8_t kYes = 0x55;
inline constexpr uint8_t kNo = 0xAA;

inline constexpr uint8_t kSigningUsage = 1;
inline constexpr uint8_t kExchangeUsage = 3;

// Bits of the applet's option byte.
namespace option {
inline constexpr uint8_t kFipsMask = 0x06;
inline constexpr uint8_t kFipsLevel2 = 0x04;
inline constexpr uint8_t kFipsLevel3 = 0x06;
inline constexpr uint8_t kVerifyWithIns20 = 0x40;
}  // namespace option

inline bool isFipsLevel3(const Chip& chip) {
    return (chip.options & option::kFipsMask) == option::kFipsLevel3;
}

constexpr uint8_t bitOf(Role role) {
    return 1 << (role - 1);
}

namespace properties {
inline constexpr size_t kFreeSpace = 0;
inline constexpr size_t kFreeContainers = 5;
}  // namespace properties

// A record of the containers' information. Each pair has the signature key first, then the exchange key.
namespace container_info {
inline constexpr size_t kSize = 11;
inline constexpr size_t kUsed = 0;
inline constexpr size_t kRole = 1;
inline constexpr size_t kFlags = 2;
inline constexpr size_t kBits = 4;
inline constexpr size_t kSpec = 8;
inline constexpr uint8_t kGenerated = 0x01;
inline constexpr uint8_t kReadOnly = 0x10;
inline constexpr uint8_t kCertificateWritable = 0xC0;
}  // namespace container_info

namespace static_key {
inline constexpr size_t kSize = 8;
inline constexpr size_t kSpec = 0;
inline constexpr size_t kKeyId = 1;
inline constexpr size_t kContainer = 2;
inline constexpr size_t kRole = 7;
}  // namespace static_key

namespace pin_info {
inline constexpr size_t kSize = 13;
inline constexpr size_t kType = 1;
}  // namespace pin_info

namespace pin_policy {
inline constexpr size_t kSize = 14;
inline constexpr size_t kHistorySize = 11;
}  // namespace pin_policy

inline constexpr size_t kNameSize = 8;
inline constexpr size_t kFileRecordSize = 21;
inline constexpr size_t kDirectoryRecordSize = 9;
inline constexpr size_t kMaxDirectories = 16;

struct FileRecord {
    uint16_t id = 0;
    uint16_t size = 0;
    std::string name;
    std::string directory;
    FileAccess access{};
};

std::vector<FileRecord> readFileDirectory(const CardImage& image);
// Lists a file, or replaces the record of its name.
void listFile(CardImage& image, const FileRecord& record);

// What the card's configuration adds to the conditions of every new file and key.
uint8_t extraCondition(const CardImage& image);

// Takes memory for something that is put on the card from outside, and notes what is left for the hosts.
void charge(CardImage& image, int64_t bytes);

std::string netPath(const std::string& directory, const std::string& name);

// The key under which the .NET card stores a property.
constexpr uint16_t netPropertyKey(uint8_t property, uint8_t flags = 0) {
    return property << 8 | flags;
}

inline constexpr uint8_t kNetReadOnlyProperty = 0x03;
inline constexpr uint8_t kNetSerialProperty = 0x06;
// For each role bit: a record of the PIN information without its first byte.
inline constexpr uint8_t kNetPinInfoProperty = 0x07;
inline constexpr uint8_t kNetContainers = 15;

}  // namespace sim
