#include "Norvane/link/sm_cipher.h"

#include <openssl/evp.h>

#include "Norvane/link/sm_open.h"
#include "Norvane/sm_session.h"
#include "TOOL/windows/fake_windows.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"

namespace {

Bytes padded(Bytes data) {
    data.push_back(0x80);
    data.resize((data.size() + 15) / 16 * 16);
    return data;
}

// The card's side, worked out with OpenSSL. The parameter is the keys' length.
class SmCipher : public AttachedTest, public testing::WithParamInterface<size_t> {
protected:
    SmCipher() {
        SmKeys& plain = keys.plain;
        EXPECT_TRUE(plain.ssc.assign(ssc) && plain.kEnc.assign(kEnc) && plain.kMac.assign(kMac));
        EXPECT_EQ(smImportKeys(keys), VXR_OK);
    }

    static Bytes cbc(const Bytes& key, const Bytes& iv, Bytes data) {
        const Unique<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
        int size = 0;
        EVP_EncryptInit(ctx.get(), key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key.data(), iv.data());
        EVP_EncryptUpdate(ctx.get(), data.data(), &size, data.data(), static_cast<int>(data.size()));
        return data;
    }

    Bytes encipher(const Bytes& blocks) const { return cbc(kEnc, cbc(kEnc, Bytes(16), ssc), blocks); }

    // For whole blocks the card's MAC is CMAC, so it is the CMAC of the padded input.
    Bytes macObject(const Bytes& covered) const {
        const Bytes input = ssc + (covered.size() % 16 == 0 ? covered : padded(covered));
        Bytes mac(16);
        EVP_Q_mac(nullptr, "CMAC", nullptr, kMac.size() == 16 ? "AES-128-CBC" : "AES-256-CBC", nullptr, kMac.data(),
                  kMac.size(), input.data(), input.size(), mac.data(), mac.size(), nullptr);
        return hex("8E 10") + mac;
    }

    Bytes withMac(const Bytes& objects) const { return objects + macObject(objects); }

    VxResult unwrap(const Bytes& answer, Sw outer = Sw::Ok) {
        Apdu wrapped(0x0C, Ins::GetData, 0, 0);
        EXPECT_TRUE(wrapped.appendAnswer(answer));
        wrapped.sw = outer;
        return SM_RESP_AES(keys, wrapped, apdu);
    }

    const Bytes ssc = countingBytes(16, 0xA0);
    const Bytes kEnc = countingBytes(GetParam(), 0x10);
    const Bytes kMac = countingBytes(GetParam(), 0x50);
    SmExchangeKeys keys;
    Apdu apdu{kClaIso, Ins::GetData, 0, 0};
};

INSTANTIATE_TEST_SUITE_P(KeyLengths, SmCipher, testing::Values(16, 32));

TEST_P(SmCipher, ProtectsWhatTheCaseNames) {
    const struct {
        Ins ins;
        SmCoverage coverage;
        size_t size;
        int32_t le;
        bool askMaxLe;
        const char* cryptogramHeader;
        const char* leObject;
        int32_t wrappedLe;
    } cases[] = {
        {Ins::DeleteEf, {}, 0, kLeNone, false, "", "", kLeMax},
        {Ins::ReadBinary, {.le = true}, 0, 216, false, "", "97 01 D8", 250},
        {Ins::ReadBinary, {.le = true}, 0, 216, true, "", "97 01 D8", kLeMax},
        {Ins::GetData, {.le = true}, 0, kLeMax, false, "", "97 01 FF", kLeMax},
        {Ins::GetData, {.le = true}, 0, 300, true, "", "97 01 00", kLeMax},
        {Ins::Verify, {.data = true}, 0, kLeNone, false, "87 11 01", "", kLeMax},
        {Ins::PutData, {.data = true}, 128, 5, false, "85 81 90", "", 5},
        {Ins::UpdateBinary, {.data = true}, 300, kLeNone, false, "87 82 01 31 01", "", kLeMax},
        {Ins::InternalAuthenticate, {.data = true, .le = true}, 3, 16, false, "87 11 01", "97 01 10", 57},
        {Ins::VerifyOdd, {.data = true, .le = true}, 8, 8, false, "85 10", "97 01 08", 40},
    };
    for (const auto& c : cases) {
        const Bytes data = countingBytes(c.size);
        Apdu plain(0x01, c.ins, 0x12, 0x34, c.le);
        Apdu wrapped(0x0D, c.ins, 0x12, 0x34);
        ASSERT_EQ(SM_APDU_AES(keys, c.coverage, c.askMaxLe, plain.add(data), wrapped), VXR_OK);

        const Bytes header = padded({0x0C, valueOf(c.ins), 0x12, 0x34});
        const Bytes objects =
            hex(c.cryptogramHeader) + (c.coverage.data ? encipher(padded(data)) : Bytes()) + hex(c.leObject);
        EXPECT_EQ(toHex(wrapped.data()), toHex(objects + macObject(header + objects)));
        EXPECT_EQ(wrapped.le, c.wrappedLe);
    }
}

TEST_P(SmCipher, RefusesACommandTooLongForTheMac) {
    Apdu wrapped(0x0C, Ins::GetData, 0, 0);
    EXPECT_EQ(SM_APDU_AES(keys, {.data = true}, false, apdu.add(Bytes(2048)), wrapped), VXR_GENERAL);
}

TEST_P(SmCipher, BelievesOnlyWhatTheMacCovers) {
    const Bytes cryptogram = encipher(padded(hex("01 80 00")));
    for (const char* header : {"87 11 01", "85 10"}) {
        ASSERT_EQ(unwrap(withMac(hex(header) + cryptogram + hex("99 02 62 82"))), VXR_OK);
        EXPECT_EQ(toHex(apdu.answer()), "01 80 00");
        EXPECT_EQ(apdu.sw, Sw::EndOfFile);
    }

    ASSERT_EQ(unwrap(withMac(hex("99 02 63 C2")) + hex("85 10") + cryptogram), VXR_OK);
    EXPECT_TRUE(apdu.answer().empty());
    EXPECT_EQ(apdu.sw, Sw{0x63C2});

    EXPECT_EQ(unwrap(withMac(hex("85 10") + cryptogram) + hex("99 02 90 00")), VXR_NOT_FOUND);
    ASSERT_EQ(unwrap({}, Sw::ConditionsNotSatisfied), VXR_OK);
    EXPECT_EQ(apdu.sw, Sw::ConditionsNotSatisfied);

    // Only a refusal may come bare: anybody could claim that the command was carried out.
    for (const Sw claim : {Sw::Ok, Sw::EndOfFile}) {
        EXPECT_EQ(unwrap({}, claim), CKR_DEVICE_ERROR);
        EXPECT_EQ(apdu.sw, Sw::None);
    }
}

TEST_P(SmCipher, RefusesAnAnswerThatWasAlteredAnywhere) {
    const Bytes answer = withMac(hex("87 11 01") + encipher(padded(hex("01"))) + hex("99 02 90 00"));
    for (size_t i = 0; i < answer.size(); ++i) {
        Bytes altered = answer;
        altered[i] ^= 1;
        EXPECT_EQ(unwrap(altered), CKR_DEVICE_ERROR) << i;
        EXPECT_EQ(unwrap(toBytes(atMost(answer, std::max<size_t>(i, 1)))), CKR_DEVICE_ERROR) << i;
        EXPECT_TRUE(apdu.answer().empty() && apdu.sw == Sw::None);
    }
}

TEST_P(SmCipher, RefusesBadPadding) {
    for (const Bytes& object :
         {hex("85 10") + encipher(Bytes(16)), hex("85 10") + encipher(Bytes(16, 1)), hex("85 01 80")}) {
        EXPECT_EQ(unwrap(withMac(object + hex("99 02 90 00"))), CKR_FUNCTION_FAILED);
        EXPECT_EQ(apdu.sw, Sw::None);
    }
}

TEST_P(SmCipher, TheStoredCounterCarries) {
    SmSession session;
    SmKeys& plain = keys.plain;
    ASSERT_TRUE(plain.ssc.assign(Bytes(13) + hex("07 FF FF")));
    ASSERT_EQ(nrv_setSMKeys(session, plain), VXR_OK);
    ASSERT_EQ(nrv_incrementSSC(session, plain), VXR_OK);
    EXPECT_EQ(toBytes(plain.ssc), Bytes(13) + hex("08 00 00"));

    SmKeys stored;
    ASSERT_EQ(nrv_getSMKeys(session, stored), VXR_OK);
    EXPECT_EQ(toBytes(stored.ssc) + toBytes(stored.kEnc) + toBytes(stored.kMac), toBytes(plain.ssc) + kEnc + kMac);
}

// Windows' memory encryption, which a test can make fail. Wine's changes nothing, and that is enough here.
bool memoryCipherWorks = true;

BOOL WINAPI fakeCryptMemory(void*, DWORD, DWORD) {
    return memoryCipherWorks ? TRUE : FALSE;
}

// The memory cipher is bound at its first use in a process.
TEST(SmSession, ACounterThatCannotBeStoredAgainEndsTheSession) {
    if (!inNewProcess()) return;
    FakeExports exports;
    exports.set("CryptProtectMemory", fakeCryptMemory);
    exports.set("CryptUnprotectMemory", fakeCryptMemory);
    attachDriver();

    SmSession session;
    SmKeys keys;
    ASSERT_TRUE(keys.kEnc.assign(Bytes(32)) && keys.kMac.assign(Bytes(32)));
    ASSERT_EQ(nrv_setSMKeys(session, keys), VXR_OK);
    session.isOnMA = true;

    memoryCipherWorks = false;
    EXPECT_EQ(nrv_incrementSSC(session, keys), VXR_BAD_DATA);
    EXPECT_FALSE(session.isOnMA || session.ssc || session.kEnc || session.kMac);
    memoryCipherWorks = true;
}

}  // namespace
