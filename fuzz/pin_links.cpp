// The pin-link file of a CC card, and the searches over its records. The last byte names the role searched for.
#include "Norvane/pin/pin_link_records.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (input.empty()) return 0;
    // The role comes off the end, so the file starts at the input's first byte. An input of one
    // byte gives an empty file.
    const ByteView file = input.first(input.size() - 1);
    const auto role = static_cast<NrvRole>(input.back());

    PinLinkConfig config;
    if (decodePinLinkConfig(file, config) != PinLinkFileFault::None) {
        // A refused file must leave the links of a fresh configuration.
        fuzzExpect(config.links == PinLinkConfig{}.links);
        return 0;
    }
    PinLinkConfig again;
    // The decoded fields are compared, not the bytes: the encoding may differ from the file as
    // long as it reads back the same.
    fuzzExpect(decodePinLinkConfig(encodePinLinkConfig(config), again) == PinLinkFileFault::None &&
               again.links == config.links && again.version == config.version && again.schema == config.schema);

    for (const PinLinkState state : {PinLinkState::Current, PinLinkState::Linking, PinLinkState::Any}) {
        std::optional<size_t> after;
        // One step more than there are records, for the call that finds nothing after a match in
        // the last one.
        for (size_t steps = 0; steps <= kPinLinkRecords; ++steps) {
            const PinLinkMatch match = nrv_pinLinkEnumTarget(config, role, state, after);
            if (!match.index) break;
            // Each match must lie behind the one before it, or a caller that loops until there is
            // no match might never stop.
            fuzzExpect(*match.index < kPinLinkRecords && (!after || *match.index > *after));
            fuzzExpect(!match.old || *match.old < kPinLinkRecords);
            after = match.index;
        }
    }
    const InvalidLinks invalid = nrv_pinLinkGetInvalidRecs(config, role);
    fuzzExpect(invalid.count <= kPinLinkRecords);
    for (size_t i = 0; i < invalid.count; ++i) {
        fuzzExpect(invalid.indexes[i] < kPinLinkRecords && config.links[invalid.indexes[i]].isInvalid());
    }
    for (const PinLink& current : config.links) {
        for (const PinLink& next : config.links) {
            (void)nrv_pinLinkDerivationsCompatible(current.sourceRole, current.targetRole, current, next);
        }
    }
    return 0;
}
