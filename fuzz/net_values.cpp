// The values of the .NET card's answers as the methods read them: each answer is unmarshalled as the type that its
// method returns, and handed on as the method does. The first byte chooses the method; the rest is the answer.
#include <array>

#include "Norvane/net/net_answers.h"
#include "fuzz.h"

namespace {

enum class Reader : uint8_t { Version, FreeSpace, KeySizes, FileProperties, Modulus, PinPolicy };

constexpr std::array<NetType, 6> kReturnTypes = {NetType::Text,      NetType::Int32Array, NetType::Int32Array,
                                                 NetType::ByteArray, NetType::ByteArray,  NetType::ByteArray};

void read(Reader reader, const NetValue& value) {
    const ByteView bytes = value.bytes.view();
    switch (reader) {
        case Reader::Version: {
            // The characters at 0, 2, 4 and 6, each less '0', whatever stands between and after them.
            AppletVersion version;
            const bool parsed = nrvnetParseVersion(bytes, version);
            fuzzExpect(parsed == (bytes.size() >= 7));
            const auto digit = [&](size_t at) { return static_cast<uint8_t>(bytes[at] - '0'); };
            if (parsed) fuzzExpect(version == AppletVersion{digit(0), digit(2), digit(4), digit(6)});
            break;
        }
        case Reader::FreeSpace: {
            NetFreeSpace space;
            if (nrvnetReadFreeSpace(value, space) == VXR_OK) fuzzExpect(space.freeContainers <= space.maxContainers);
            break;
        }
        case Reader::KeySizes: {
            NetKeySizes sizes;
            fuzzExpect((nrvnetReadKeySizes(value, sizes) == VXR_OK) == (value.numbers.size() == 4));
            break;
        }
        case Reader::FileProperties: {
            FileInfo info;
            fuzzExpect(nrvnetDecodeFileProperties(bytes, info) == (bytes.size() == kNetFilePropertiesSize));
            break;
        }
        case Reader::Modulus: {
            for (const KeySpec spec : {KeySpec::None, KeySpec::RsaExchange, KeySpec::RsaSignature}) {
                ByteView modulus;
                if (nrvnetFindModulus(bytes, spec, modulus)) {
                    fuzzExpect(fuzzInside(modulus, bytes) && modulus.size() % 16 == 0);
                }
            }
            break;
        }
        case Reader::PinPolicy: {
            // The exact property: a policy of any other size is not read.
            NetCardPolicy card = {};
            if (bytes.size() != card.size()) break;
            std::copy(bytes.begin(), bytes.end(), card.begin());
            const PinPolicy policy = nrvnetPolicyFromCard(card);
            fuzzExpect(policy.isAdjacentAllowed != 0 || policy.maxAdjacent == 1);
            fuzzExpect(nrvnetPolicyFromCard(nrvnetPolicyToCard(policy)) == policy);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (input.empty()) return 0;
    const auto reader = static_cast<Reader>(input[0] % kReturnTypes.size());
    NetValue value;
    std::optional<NetException> raised;
    if (nrvnetUnmarshalReturn(kReturnTypes[valueOf(reader)], input.subspan(1), value, raised) != VXR_OK) return 0;
    read(reader, value);
    return 0;
}
