#include "Norvane/containers/containers_info.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

ContainersInfoRecord decodeContainersInfoRecord(const ContainersInfoRecordBytes& bytes) {
    ContainersInfoRecord record;
    ByteReader in(bytes);
    uint8_t used = 0;
    uint8_t role = 0;
    uint8_t signatureSpec = 0;
    uint8_t exchangeSpec = 0;
    // The record has room for every field, so none of these reads can fail.
    (void)(in.u8(used) && in.u8(role) && in.u8(record.signature.is_obkg) && in.u8(record.exchange.is_obkg) &&
           in.be16(record.signature.bit_size) && in.be16(record.exchange.bit_size) && in.u8(signatureSpec) &&
           in.u8(exchangeSpec) && in.u8(record.ecdh_logon));
    record.is_used = used != 0;
    record.role_id = static_cast<NrvRole>(role);
    record.signature.key_spec = static_cast<KeySpec>(signatureSpec);
    record.exchange.key_spec = static_cast<KeySpec>(exchangeSpec);
    return record;
}

ContainersInfoRecordBytes encodeContainersInfoRecord(const ContainersInfoRecord& record) {
    ContainersInfoRecordBytes bytes{};
    ByteWriter out(bytes);
    out.u8(record.is_used ? 1 : 0)
        .u8(valueOf(record.role_id))
        .u8(record.signature.is_obkg)
        .u8(record.exchange.is_obkg)
        .be16(record.signature.bit_size)
        .be16(record.exchange.bit_size)
        .u8(valueOf(record.signature.key_spec))
        .u8(valueOf(record.exchange.key_spec))
        .u8(record.ecdh_logon);
    return bytes;
}

void decodeNetContainer(ByteView description, ContainersInfoRecord& record) {
    constexpr uint8_t kKeyType = 0x03;
    constexpr uint8_t kExponent = 0x01;
    constexpr uint8_t kModulus = 0x02;
    constexpr size_t kModulusUnit = 16;
    ContainerKeySlot* slot = &record.exchange;
    ByteReader in(description);
    uint8_t kind = 0;
    while (in.u8(kind)) {
        ByteView item;
        uint8_t length = 0;
        if (kind == kKeyType) {
            if (!in.bytes(2, item)) return;
            slot = item[1] == valueOf(KeySpec::RsaSignature) ? &record.signature : &record.exchange;
            slot->key_spec = static_cast<KeySpec>(item[1]);
        } else if (kind == kExponent) {
            if (!in.u8(length) || !in.skip(length == 4 ? 4 : 3)) return;
        } else if (kind == kModulus) {
            if (!in.u8(length) || !in.skip(kModulusUnit * length)) return;
            slot->bit_size = static_cast<uint16_t>(length * kModulusUnit * 8);
        } else {
            return;
        }
    }
}
