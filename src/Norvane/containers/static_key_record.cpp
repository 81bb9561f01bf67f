/*
 * Cuts the stored bytes of the static keys into fixed eight-byte records and hands them out as a
 * table.
 */
#include "Norvane/containers/static_keys.h"

#include "TOOL/base/byte_reader.h"

VxResult decodeStaticKeys(ByteView bytes, StaticKeyTable& table) {
    StaticKeyTable decoded;
    ByteReader in(bytes);
    // Eight bytes are sure to be there, so no read below runs short: 20 bytes give two records.
    while (in.remaining() >= kStaticKeyRecordSize) {
        StaticKeyRecord record;
        uint8_t spec = 0;
        uint8_t role = 0;
        (void)(in.u8(spec) && in.u8(record.keyId) && in.u8(record.container) && in.u8(record.alg) &&
               in.u8(record.keyUsage) && in.be16(record.keySize) && in.u8(role));
        record.keySpec = static_cast<KeySpec>(spec);
        record.roleId = static_cast<NrvRole>(role);
        VX_TRY(decoded.push(record));
    }
    table = std::move(decoded);
    return VXR_OK;
}
