// What is known of the reader, kept in the cache that the setting "ReaderInfoCache" names. The entries are bound to
// the reader's name and, for a signing reader, to its serial. A read that has no answer gives VXR_NOT_FOUND.
#pragma once

#include <optional>

#include "TOOL/base/buffer.h"
#include "apdu/card_link.h"
#include "apdu/reader_config.h"

struct ReaderInfo {
    ReaderKind kind = ReaderKind::Regular;
    std::optional<ReaderConfig> cfg;
    Buffer swysProperties;
};

VxResult ppadReadCache(CardLink& link, ReaderInfo& info);
VxResult ppadWriteCache(CardLink& link, const ReaderInfo& info);
void ppadClearReaderCache(CardLink& link);

// The certificates of a signing reader. `readerId` tells one reader from another: presenting another drops them all.
VxResult swysReadCertMap(CardLink& link, ByteView readerId, Buffer& map);
VxResult swysWriteCertMap(CardLink& link, ByteView readerId, ByteView map);
VxResult swysReadCert(CardLink& link, ByteView readerId, uint32_t index, Buffer& certificate);
VxResult swysWriteCert(CardLink& link, ByteView readerId, uint32_t index, ByteView certificate);
void ppadClearCertCache(CardLink& link);
