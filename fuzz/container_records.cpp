// The records of the container files: the map, the containers' keys, the static keys and a .NET card's description.
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/static_keys.h"
#include "fuzz.h"

// Runs four decoders over the same bytes, each from the start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    // Steps through whole records only; a shorter tail is left out, which keeps `subspan` within
    // the input.
    for (size_t at = 0; at + kContainerMapRecordSize <= input.size(); at += kContainerMapRecordSize) {
        const ContainerMapRecord record = decodeContainerMapRecord(input.subspan(at, kContainerMapRecordSize));
        ByteArray<kContainerMapRecordSize> out{};
        encodeContainerMapRecord(record, out);
    }
    for (size_t at = 0; at + kContainersInfoRecordSize <= input.size(); at += kContainersInfoRecordSize) {
        ContainersInfoRecordBytes bytes{};
        std::copy_n(input.begin() + static_cast<ptrdiff_t>(at), bytes.size(), bytes.begin());
        // Arbitrary bytes need not survive the first decoding and encoding, so the input isn't
        // compared. From then on the form must be stable: `again` has to come back unchanged.
        const ContainersInfoRecordBytes again = encodeContainersInfoRecord(decodeContainersInfoRecord(bytes));
        fuzzExpect(encodeContainersInfoRecord(decodeContainersInfoRecord(again)) == again);
    }

    StaticKeyTable table;
    // The division rounds down, so a table that is accepted with a partial last record must not
    // count it.
    if (decodeStaticKeys(input, table) == VXR_OK) fuzzExpect(table.size() == input.size() / kStaticKeyRecordSize);

    ContainersInfoRecord record;
    decodeNetContainer(input, record);
    return 0;
}
