/*
 * Converts one container map record between its 86 little-endian bytes and its fields; both
 * directions follow the same field order.
 */
#include "Norvane/containers/container_map.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

ContainerMapRecord decodeContainerMapRecord(ByteView bytes) {
    ContainerMapRecord record;
    ByteReader in(bytes);
    bool ended = false;
    for (size_t i = 0; i < kContainerNameChars; ++i) {
        uint16_t unit = 0;
        if (!in.le16(unit)) return record;
        // The name ends at the first zero unit, but all 40 units are read so that the flags come
        // from offset 80.
        ended = ended || unit == 0;
        const wchar_t wide = unit;
        if (!ended) (void)record.guid.append({&wide, 1});
    }
    (void)(in.u8(record.flags) && in.u8(record.reserved) && in.le16(record.sigKeySizeBits) &&
           in.le16(record.keyExchangeKeySizeBits));
    return record;
}

void encodeContainerMapRecord(const ContainerMapRecord& record, MutableBytes bytes) {
    ByteWriter out(bytes);
    const std::wstring_view guid = record.guid.view();
    // Zeros fill the rest: a 36-character name is followed by four.
    for (size_t i = 0; i < kContainerNameChars; ++i) out.le16(i < guid.size() ? static_cast<uint16_t>(guid[i]) : 0);
    out.u8(record.flags).u8(record.reserved).le16(record.sigKeySizeBits).le16(record.keyExchangeKeySizeBits);
}
