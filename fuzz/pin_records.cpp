// The records in which a card describes its PINs: the PIN information file and the .NET card's property, the policy
// file and one policy, and the PIN object that the applet answers with. Each input goes to every decoder.
#include "Norvane/pin_records.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    AllPinInfo all;
    if (decodePinInfoFile(input, all)) {
        AllPinInfo again;
        fuzzExpect(decodePinInfoFile(encodePinInfoFile(all), again));
    }
    NrvPinInfo info;
    if (decodeNetPinInfo(input, info)) {
        NrvPinInfo again;
        fuzzExpect(decodeNetPinInfo(encodeNetPinInfo(info), again));
    }

    // A decoded policy is written back as it was read.
    PinPolicy policy;
    if (decodePinPolicy(input, policy)) {
        PinPolicy again;
        fuzzExpect(decodePinPolicy(encodePinPolicy(policy), again) && again == policy);
    }
    AllPinPolicies policies;
    if (decodePinPolicyFile(input, policies)) {
        AllPinPolicies again;
        fuzzExpect(decodePinPolicyFile(encodePinPolicyFile(policies), again) && again == policies);
    }

    PinInfoData object;
    const VxResult rv = decodePinInfoData(input, object);
    if (rv == VXR_OK) {
        fuzzExpect(has(object.fieldsPresent, PinDataField::Role));
        (void)encodeCardPolicy(object);
        object.setMustChange(true);
        fuzzExpect(object.mustChange() == has(object.fieldsPresent, PinDataField::Policy));
    }
    return 0;
}
