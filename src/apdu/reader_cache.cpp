#include "apdu/reader_cache.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/flags.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "READER";

constexpr const char* kNameEntry = "PPAD_NAME";
constexpr const char* kKindEntry = "PPAD_TYPE";
constexpr const char* kConfigEntry = "PPAD_PROP";
constexpr const char* kSwysPropertiesEntry = "SWYS_PROP";
constexpr const char* kSwysSerialEntry = "SWYS_SN";  // always in the private cache
constexpr const char* kReaderIdEntry = "SWYS_RSN_CERT";
constexpr const char* kCertMapEntry = "SWYS_CERT_MAP";
constexpr uint32_t kCertCount = 20;

enum class ReaderInfoCache : uint32_t { Public = 0, Private = 1 };

CacheName certEntry(uint32_t index) {
    return cacheName("SWYS_CERT_%X", index);
}

// Null when nothing about readers is to be cached.
VxCache* readerCache(CardLink& link) {
    switch (static_cast<ReaderInfoCache>(propGetIntOrZero("ReaderInfoCache"))) {
        case ReaderInfoCache::Public: return &link.publicCache;
        case ReaderInfoCache::Private: return &link.privateCache;
    }
    return nullptr;
}

bool entryEquals(VxCache& cache, const char* name, ByteView expected) {
    Buffer stored;
    return vxCacheGet(cache, name, stored) == VXR_OK && bytesEqual(stored, expected);
}

// The cache, when its entries belong to this reader; else null.
VxCache* ppadCacheMatchesReader(CardLink& link) {
    VxCache* cache = readerCache(link);
    if (cache == nullptr || link.slot.name.empty()) return nullptr;
    return entryEquals(*cache, kNameEntry, asBytes(link.slot.name)) ? cache : nullptr;
}

// The serial as it is kept: padded with blanks.
VxResult storedSerial(ByteView properties, ByteArray<kSwysSerialSize>& serial) {
    serial.fill(' ');
    size_t length = 0;
    return tlvGetValueInside(properties, kTagSwysSerial, serial, length);
}

// Another signing reader may have been plugged in under the same name. The serial that this slot learnt is the
// judge: the private cache is made anew at each call, and would send every call to the reader again.
bool isSameSigningReader(const CardLink& link, ByteView properties) {
    ByteArray<kSwysSerialSize> serial{};
    const ByteView known(link.slot.signingReaderSerial.data(), link.slot.signingReaderSerial.size());
    return storedSerial(properties, serial) == VXR_OK && equalsIgnoreCase(asText(serial), asText(known));
}

bool readEntries(CardLink& link, VxCache& cache, ReaderInfo& info) {
    uint32_t kind = 0;
    if (vxCacheGetU32(cache, kKindEntry, kind) != VXR_OK) return false;
    info.kind = static_cast<ReaderKind>(kind);
    if (info.kind == ReaderKind::Regular) return true;

    Buffer config;
    if (vxCacheGet(cache, kConfigEntry, config) != VXR_OK || !ppadDecodeConfig(config, info.cfg.emplace()))
        return false;
    if (info.kind != ReaderKind::PinPadSwys) return info.kind == ReaderKind::PinPad;

    return vxCacheGet(cache, kSwysPropertiesEntry, info.swysProperties) == VXR_OK &&
           isSameSigningReader(link, info.swysProperties);
}

VxResult writeSwysEntries(CardLink& link, VxCache& cache, ByteView properties) {
    VX_TRY(vxCacheSet(cache, kSwysPropertiesEntry, properties));
    ByteArray<kSwysSerialSize> serial{};
    VX_TRY(storedSerial(properties, serial));
    if (!link.slot.signingReaderSerial.assign(serial)) return VXR_BAD_ARGUMENT;
    return vxCacheSet(link.privateCache, kSwysSerialEntry, serial);
}

// Drops the certificates unless they are this reader's, and tells whether they were.
bool keepOwnCertificates(CardLink& link, VxCache& cache, ByteView readerId) {
    if (entryEquals(cache, kReaderIdEntry, readerId)) return true;
    ppadClearCertCache(link);
    return false;
}

VxResult readCertEntry(CardLink& link, ByteView readerId, std::string_view name, Buffer& value) {
    VxCache* cache = ppadCacheMatchesReader(link);
    if (cache == nullptr || !keepOwnCertificates(link, *cache, readerId)) return VXR_NOT_FOUND;
    return vxCacheGet(*cache, name, value);
}

VxResult writeCertEntry(CardLink& link, ByteView readerId, std::string_view name, ByteView value) {
    VxCache* cache = ppadCacheMatchesReader(link);
    if (cache == nullptr) return VXR_NOT_FOUND;
    if (!keepOwnCertificates(link, *cache, readerId)) VX_TRY(vxCacheSet(*cache, kReaderIdEntry, readerId));
    return vxCacheSet(*cache, name, value);
}

}  // namespace

VxResult ppadReadCache(CardLink& link, ReaderInfo& info) {
    LogScope log(kModule, __func__);
    VxCache* cache = ppadCacheMatchesReader(link);
    ReaderInfo cached;
    if (cache == nullptr || !readEntries(link, *cache, cached)) {
        ppadClearReaderCache(link);
        return log.leave(VXR_NOT_FOUND);
    }
    info = std::move(cached);
    return log.leave(VXR_OK);
}

VxResult ppadWriteCache(CardLink& link, const ReaderInfo& info) {
    LogScope log(kModule, __func__);
    ppadClearReaderCache(link);
    VxCache* cache = readerCache(link);
    if (cache == nullptr || link.slot.name.empty()) return log.leave(VXR_OK);

    VX_TRY(log, vxCacheSet(*cache, kNameEntry, asBytes(link.slot.name)));
    VX_TRY(log, vxCacheSetU32(*cache, kKindEntry, valueOf(info.kind)));
    if (info.cfg) VX_TRY(log, vxCacheSet(*cache, kConfigEntry, ppadEncodeConfig(*info.cfg)));
    if (!info.swysProperties.empty()) VX_TRY(log, writeSwysEntries(link, *cache, info.swysProperties));
    return log.leave(VXR_OK);
}

void ppadClearReaderCache(CardLink& link) {
    link.slot.signingReaderSerial.clear();
    VxCache* cache = readerCache(link);
    if (cache == nullptr) return;
    for (const char* name : {kNameEntry, kKindEntry, kConfigEntry, kSwysPropertiesEntry}) vxCacheClear(*cache, name);
    vxCacheClear(link.privateCache, kSwysSerialEntry);
}

VxResult swysReadCertMap(CardLink& link, ByteView readerId, Buffer& map) {
    LogScope log(kModule, __func__);
    return log.leave(readCertEntry(link, readerId, kCertMapEntry, map));
}

VxResult swysWriteCertMap(CardLink& link, ByteView readerId, ByteView map) {
    LogScope log(kModule, __func__);
    return log.leave(writeCertEntry(link, readerId, kCertMapEntry, map));
}

VxResult swysReadCert(CardLink& link, ByteView readerId, uint32_t index, Buffer& certificate) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    return log.leave(readCertEntry(link, readerId, certEntry(index), certificate));
}

VxResult swysWriteCert(CardLink& link, ByteView readerId, uint32_t index, ByteView certificate) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    // An entry beyond those that are cleared would pass for the next reader's, so none is kept.
    if (index >= kCertCount) return log.leave(VXR_BAD_ARGUMENT);
    return log.leave(writeCertEntry(link, readerId, certEntry(index), certificate));
}

void ppadClearCertCache(CardLink& link) {
    VxCache* cache = readerCache(link);
    if (cache == nullptr) return;
    vxCacheClear(*cache, kCertMapEntry);
    for (uint32_t index = 0; index < kCertCount; ++index) vxCacheClear(*cache, certEntry(index));
}
