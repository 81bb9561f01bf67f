#include "Norvane/card/card_props_record.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

bool readSizes(ByteReader& in, CardKeySizes& sizes) {
    return in.be16(sizes.minimum) && in.be16(sizes.carried) && in.be16(sizes.maximum) && in.be16(sizes.increment);
}

void writeSizes(ByteWriter& out, const CardKeySizes& sizes) {
    out.be16(sizes.minimum).be16(sizes.carried).be16(sizes.maximum).be16(sizes.increment);
}

}  // namespace

bool decodeCardProps(ByteView file, CardPropertiesRecord& record) {
    CardPropertiesRecord decoded;
    ByteReader in(file);
    if (!in.be32(decoded.freeSpace) || !in.u8(decoded.maxContainers) || !in.u8(decoded.freeContainers) ||
        !readSizes(in, decoded.rsa) || !readSizes(in, decoded.ec) || !in.u8(decoded.readOnly) ||
        !in.be16(decoded.carried)) {
        return false;
    }
    record = decoded;
    return true;
}

ByteArray<kCardPropsSize> encodeCardProps(const CardPropertiesRecord& record) {
    ByteArray<kCardPropsSize> file{};
    ByteWriter out(file);
    out.be32(record.freeSpace).u8(record.maxContainers).u8(record.freeContainers);
    writeSizes(out, record.rsa);
    writeSizes(out, record.ec);
    out.u8(record.readOnly).be16(record.carried);
    return file;
}
