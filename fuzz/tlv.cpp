// Tag-length-value records from cards and readers.
#include "apdu/tlv.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (input.empty()) return 0;
    const auto tag = static_cast<TlvTag>(input[0]);
    const ByteView records = input.subspan(1);

    ByteReader in(records);
    Tlv record;
    while (tlvNext(in, record)) fuzzExpect(fuzzInside(record.value, records));
    const size_t left = in.remaining();
    // After its first failure the reader must go on failing and consume nothing, so that asking
    // again does no harm.
    fuzzExpect(!tlvNext(in, record) && in.remaining() == left);

    for (TlvForm form : {TlvForm::Simple, TlvForm::Ber}) {
        ByteReader lengths(records);
        size_t length = 0;
        // Ends only when a length is refused, so each success has to move the reader on; otherwise
        // the run would hang here.
        while (tlvParseLength(lengths, form, length)) {
        }
    }

    ByteView value;
    if (tlvFind(records, tag, value) == VXR_OK) fuzzExpect(fuzzInside(value, records));
    if (tlvFindInside(records, tag, value) == VXR_OK) fuzzExpect(fuzzInside(value, records));
    if (tlvFindByte(records, input[0], value)) fuzzExpect(fuzzInside(value, records));

    // The input can hold values longer than these 16 bytes, and a success must still report a
    // length that fits.
    ByteArray<16> out{};
    size_t length = 0;
    if (tlvGetValue(records, tag, out, length) == VXR_OK) fuzzExpect(length <= out.size());
    if (tlvGetValueInside(records, tag, out, length) == VXR_OK) fuzzExpect(length <= out.size());
    return 0;
}
