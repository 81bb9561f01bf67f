#include "apdu/apdu.h"

#include "TOOL/base/assertion.h"
#include "log/log.h"

Apdu& Apdu::add(ByteView bytes) {
    if (!has(flags, ApduFlags::BerTlv) && bytes.size() > UINT8_MAX) {
        logMessage("the added data length exceeds 0x00ff", {logInt("length", bytes.size())});
    }
    // The inner record first: when its length field grows, so does the outer record.
    sendable_ = sendable_ && data_.append(bytes) && updateLength(inner_) && updateLength(outer_);
    return *this;
}

Apdu& Apdu::addFill(uint8_t value, size_t count) {
    for (size_t i = 0; i < count && sendable_; ++i) addByte(value);
    return *this;
}

Apdu& Apdu::openTag(TlvTag tag, ByteView value) {
    closeTags();
    outer_ = beginRecord(tag);
    return add(value);
}

Apdu& Apdu::openInnerTag(TlvTag tag, ByteView value) {
    inner_ = {};
    inner_ = beginRecord(tag);
    return add(value);
}

Apdu& Apdu::closeTags() {
    outer_ = {};
    inner_ = {};
    return *this;
}

Apdu::LengthField Apdu::beginRecord(TlvTag tag) {
    if (!KVL_CHECK(tag <= UINT8_MAX || has(flags, ApduFlags::BerTlv), "tag < 0x0100")) sendable_ = false;
    if (tag > UINT8_MAX) addByte(highByte(tag));
    addByte(lowByte(tag)).addByte(0);
    return sendable_ ? LengthField{.offset = data_.size() - 1, .size = 1} : LengthField{};
}

// An open record runs to the end of the data. When its length needs a longer field, the content moves up.
bool Apdu::updateLength(LengthField& field) {
    if (field.size == 0) return true;
    const TlvForm form = has(flags, ApduFlags::BerTlv) ? TlvForm::Ber : TlvForm::Simple;
    const ByteView content = data().subspan(field.offset + field.size);
    const size_t growth = tlvLengthSize(form, content.size()) - field.size;
    if (growth > 0) {
        field.size += growth;
        if (!data_.resize(data_.size() + growth)) return false;
        if (!copyBytes(data_.bytes().subspan(field.offset + field.size), content)) return false;
        if (inner_.offset > field.offset) inner_.offset += growth;
    }
    ByteWriter out(data_.bytes().subspan(field.offset, field.size));
    return tlvWriteLength(out, form, content.size());
}

void apduEncode(const Apdu& apdu, bool isT0, ByteWriter& out) {
    const ByteView data = apdu.data();
    const bool hasLe = apdu.le != kLeNone && (data.empty() || !isT0);
    const bool extended = data.size() > UINT8_MAX || apdu.le > UINT8_MAX;
    const auto writeLength = [&](size_t length) {
        if (extended) out.u8(highByte(length));
        out.u8(lowByte(length));
    };

    out.u8(apdu.cla).u8(valueOf(apdu.ins)).u8(apdu.p1).u8(apdu.p2);
    if (extended) out.u8(0);
    if (!data.empty()) writeLength(data.size());
    out.bytes(data);
    if (hasLe) writeLength(apdu.le == kLeMax ? 0 : static_cast<size_t>(apdu.le));
}
