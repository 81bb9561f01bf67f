#include "cache/cache_dump.h"

#include <atomic>

#include "TOOL/base/strings.h"
#include "TOOL/base/text_encoding.h"
#include "log/log.h"

namespace {

constexpr size_t kRememberedDumps = 50;
constexpr size_t kFileRecordSize = 32;
constexpr size_t kRsaRecordSize = 272;
constexpr size_t kObjectRecordSize = 14;
constexpr size_t kAccessConditionsSize = 10;
constexpr size_t kExponentSize = 8;

// Not locked: a race can only repeat or skip a dump.
constinit std::array<CacheMac, kRememberedDumps> dumpedMacs{};
constinit std::atomic<size_t> dumpCount = 0;

bool hasShape(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return equalsIgnoreCase(name.substr(0, prefix.size()), prefix) && name.ends_with(suffix);
}

// Turns a record's fields into items, one after the other.
class Fields {
public:
    explicit Fields(ByteView record) : in_(record) {}

    LogItem bytes(const char* name, size_t size) {
        ByteView field;
        return logBytes(name, in_.bytes(size, field) ? field : ByteView());
    }

    // Little-endian, in a field of `size` bytes.
    LogItem number(const char* name, size_t size) {
        ByteArray<sizeof(uint32_t)> field{};
        uint32_t value = 0;
        const bool read = copyBytes(field, bytes(name, size).data) && ByteReader(field).le32(value);
        return logHex(name, read ? value : 0);
    }

private:
    ByteReader in_;
};

void dumpDirectory(const LogItem& name, ByteView data) {
    Buffer text;
    if (convertText(TextEncoding::Utf16, TextEncoding::Ansi, data, text) != VXR_OK) return;
    logMessage("dir", {name, logString("data", textUpToNul(text.view()))});
}

void dumpFile(const LogItem& name, Fields in) {
    logMessage("file", {name, in.number("info->id", 2), in.number("info->size", 2), in.number("info->type", 2),
                        in.bytes("info->ac", kAccessConditionsSize), in.number("info->retry", 4),
                        in.number("info->retryMax", 4), in.number("info->unlock", 4), in.number("info->unlockMax", 4)});
}

void dumpRsaKey(const LogItem& name, Fields in) {
    const LogItem bits = in.number("info->bits", 2);
    logMessage("rsa",
               {name, bits, in.number("info->pkcs1", 2), in.number("info->noRaw", 2), in.number("info->noDecrypt", 2),
                in.bytes("info->E", kExponentSize), in.bytes("info->N", bits.value / 8)});
}

void dumpObject(const LogItem& name, Fields in) {
    logMessage("object", {name, in.number("info->id", 1), in.number("info->type", 1), in.number("info->retry", 1),
                          in.number("info->retryMax", 1), in.bytes("info->ac", kAccessConditionsSize)});
}

void dumpEntry(const VxCacheEntry& entry) {
    const LogItem name = logString("name", entry.name);
    const size_t size = entry.data.size();
    if (hasShape(entry.name, "fs_", "_dir")) {
        dumpDirectory(name, entry.data);
    } else if (hasShape(entry.name, "fs_", "_info") && size == kFileRecordSize) {
        dumpFile(name, Fields(entry.data));
    } else if (hasShape(entry.name, "obj_", "_rsa_info") && size == kRsaRecordSize) {
        dumpRsaKey(name, Fields(entry.data));
    } else if (hasShape(entry.name, "obj_", "_info") && size == kObjectRecordSize) {
        dumpObject(name, Fields(entry.data));
    } else {
        logMessage("cached", {name, logBytes("data", entry.data)});
    }
}

}  // namespace

void dumpCacheContent(const CacheMac& mac, ByteView content) {
    if (logGetLevel() > kLogLevelNormal || std::ranges::find(dumpedMacs, mac) != dumpedMacs.end()) return;
    dumpedMacs[dumpCount++ % kRememberedDumps] = mac;

    ByteReader in(content);
    for (VxCacheEntry entry; readCacheEntry(in, entry);) dumpEntry(entry);
}
