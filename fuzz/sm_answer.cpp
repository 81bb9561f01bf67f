// Protected answers under secure messaging: their data objects, the MAC and the cryptogram. Bits of the first byte
// have the target write the right MAC into the answer's MAC object, so that the runs get past it to the cryptogram and
// the status, and encipher the cryptogram first, as the card does, so that they reach its padding. The next two bytes
// are the status word outside; the rest is the answer.
#include <algorithm>
#include <vector>

#include "Norvane/link/sm_answer.h"
#include "Norvane/link/sm_open.h"
#include "fuzz.h"

namespace {

constexpr uint8_t kSignFlag = 0x01;
constexpr uint8_t kEncipherFlag = 0x02;

SmExchangeKeys& sessionKeys() {
    static SmExchangeKeys keys;
    SmKeys& plain = keys.plain;
    for (size_t i = 0; i < kAesBlockSize; ++i) plain.ssc[i] = static_cast<uint8_t>(i);
    plain.kEnc = SessionKey::zeros();
    plain.kMac = SessionKey::zeros();
    for (size_t i = 0; i < kAes256KeySize; ++i) {
        plain.kEnc[i] = static_cast<uint8_t>(0x40 + i);
        plain.kMac[i] = static_cast<uint8_t>(0x80 + i);
    }
    fuzzExpect(smImportKeys(keys) == VXR_OK);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool sign = (data[0] & kSignFlag) != 0;
    const bool encipher = (data[0] & kEncipherFlag) != 0;
    const auto outer = static_cast<Sw>(makeWord(data[1], data[2]));
    std::vector<uint8_t> answer(data + 3, data + size);
    static SmExchangeKeys& keys = sessionKeys();

    SmAnswer parsed;
    const bool parses = smParseAnswer(answer, parsed);
    if (parses) {
        fuzzExpect(fuzzInside(parsed.covered, answer) && fuzzInside(parsed.mac, answer));
        fuzzExpect(fuzzInside(parsed.cryptogram, parsed.covered) && parsed.covered.data() == answer.data());
    }
    bool signedRight = false;
    // The card's side of the cipher, so that the runs reach the padding behind the cryptogram.
    if (encipher && parses && !parsed.cryptogram.empty() && parsed.cryptogram.size() % kAesBlockSize == 0) {
        const MutableBytes text(answer.data() + (parsed.cryptogram.data() - answer.data()), parsed.cryptogram.size());
        SmBlock iv;
        fuzzExpect(smEncryptBlock(keys.enc, keys.plain.ssc, iv) == VXR_OK &&
                   keys.enc.cbcEncrypt(iv, text, text) == VXR_OK);
    }
    SmBlock mac;
    // The MAC covers at most 2 KiB, more than any answer that the card can give.
    if (sign && parses && parsed.mac.size() == kAesBlockSize &&
        SM_AES_MAC(keys, nullptr, parsed.covered, mac) == VXR_OK) {
        std::copy(mac.view().begin(), mac.view().end(), answer.begin() + (parsed.mac.data() - answer.data()));
        signedRight = true;
    }

    Apdu wrapped(0x0C, Ins::GetData, 0, 0);
    if (!wrapped.appendAnswer(answer)) return 0;
    wrapped.sw = outer;
    Apdu apdu(0x00, Ins::GetData, 0, 0);
    SmOpenFault fault = SmOpenFault::None;
    const VxResult rv = smOpenAnswer(keys, wrapped, apdu, fault);
    if (rv != VXR_OK) fuzzExpect(apdu.answer().empty());
    if (signedRight) fuzzExpect(fault == SmOpenFault::None);
    if (rv == VXR_OK && !answer.empty()) {
        // Only a MAC that the keys made lets an answer through, and what it gives is deciphered from within it.
        fuzzExpect(parses && parsed.status && apdu.answer().size() < std::max<size_t>(parsed.cryptogram.size(), 1));
        fuzzExpect(apdu.sw == static_cast<Sw>(*parsed.status));
    }
    if (rv == VXR_OK && answer.empty()) fuzzExpect(apdu.sw == outer && apdu.answer().empty());
    return 0;
}
