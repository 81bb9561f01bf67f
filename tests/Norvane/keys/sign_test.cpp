/*
 * Signs with keys found by their handles and lets OpenSSL judge the signatures, while the command
 * history shows how the card was driven. The helper sign logs in, resolves the handle and calls
 * nrv_Sign, and a step is skipped once an earlier one has failed. The .NET cards sign by a raw
 * private-key operation and the others by choosing a key and then signing, so several tests branch
 * on netCard. A second fixture repeats the signing with a key that waits for the touch sensor.
 */
#include <openssl/rsa.h>

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/sign.h"
#include "key_use_fixture.h"

namespace {

// The result starts as an error, so a Signed that was never filled in cannot pass for a success.
struct Signed {
    VxResult result = VXR_GENERAL;
    Bytes signature;
};

class Signing : public KeysOnCard {
protected:
    // The .NET card's raw private-key operations.
    size_t privateKeyOperations() const {
        const std::vector<sim::Command> invocations = commandsOf(0xC2);
        // An invocation counts only if bytes 10 and 11 of its data are 0x61 and 0x44. The size is
        // tested first, since shorter commands have no such bytes to read.
        return std::ranges::count_if(invocations, [](const sim::Command& command) {
            return command.data.size() >= 12 && command.data[10] == 0x61 && command.data[11] == 0x44;
        });
    }

    // With the key of the handle, found as the layers above find it.
    Signed sign(NrvContext& ctx, NrvObjectHandle handle, Mechanism mechanism, ByteView input, size_t room = 1024) {
        Signed out;
        out.signature.resize(room);
        size_t written = 0;
        out.result = logIn(ctx);
        CardKey key;
        if (out.result == VXR_OK) out.result = nrvKeyOfHandle(ctx, handle, key);
        const SignRequest request = {.key = key, .mechanism = mechanism, .input = input};
        if (out.result == VXR_OK) out.result = nrv_Sign(ctx, request, out.signature, written);
        // The length follows what nrv_Sign reported, even on failure. When the room was too small
        // that is the length needed, so the vector may grow here with zeros instead of shrinking.
        out.signature.resize(written);
        return out;
    }
};

// The DER head of a SHA-256 DigestInfo. Its 19 bytes and the 32 of the digest make a block of 51.
const Bytes kSha256Info = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

Bytes sha256(const Bytes& data) {
    Bytes digest(32);
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

TEST_P(Signing, APkcs1BlockWithASha256DigestInfoIsSignedAsItsHash) {
    onCard([&](NrvContext& ctx) {
        const Bytes digest = sha256(ascii("to be signed"));
        reader->clearHistory();
        // The caller hands over the finished DigestInfo, as CKM_RSA_PKCS asks, and not the bare
        // hash.
        const Bytes info = kSha256Info + digest;
        const Signed done = sign(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), CKM_RSA_PKCS, info);
        ASSERT_EQ(done.result, VXR_OK);
        EXPECT_TRUE(verifies(publicKey(0, sim::KeySpec::RsaExchange), digest, done.signature, [](EVP_PKEY_CTX* pctx) {
            return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                   EVP_PKEY_CTX_set_signature_md(pctx, EVP_sha256()) == 1;
        }));
        if (netCard()) return;  // which signs the whole block
        const std::vector<sim::Command> chosen = commandsOf(0x22);
        ASSERT_FALSE(chosen.empty());
        // The last choice counts, since earlier commands with this instruction may have served
        // something else. The 0x42 is the algorithm that the key-object tests pass for RSA.
        EXPECT_EQ(Bytes(chosen.back().data.begin(), chosen.back().data.begin() + 3), hex("80 01 42"));
        const std::vector<sim::Command> hashes = commandsOf(0x2A);
        ASSERT_FALSE(hashes.empty());
        // The card gets the bare digest behind a two-byte header, 0x20 being its length of 32; the
        // DigestInfo head has been taken off on the way.
        EXPECT_EQ(hashes.front().data, hex("90 20") + digest);
    });
}

TEST_P(Signing, PssSignaturesVerify) {
    onCard([&](NrvContext& ctx) {
        const Bytes digest = sha256(ascii("pss"));
        // Both mechanisms get a finished digest here: nrv_Sign does not hash the input, even when
        // the mechanism names SHA-256.
        for (const Mechanism mechanism : {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS}) {
            const Signed done = sign(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), mechanism, digest);
            ASSERT_EQ(done.result, VXR_OK) << mechanism;
            EXPECT_TRUE(verifies(publicKey(0, sim::KeySpec::RsaExchange), digest, done.signature,
                                 [](EVP_PKEY_CTX* pctx) {
                                     // The salt length is recovered from the signature itself, so
                                     // the test does not pin it down. The mask function uses
                                     // SHA-256 as well, being the default once the digest is set.
                                     return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                                            EVP_PKEY_CTX_set_signature_md(pctx, EVP_sha256()) == 1 &&
                                            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1;
                                 }))
                << mechanism;
        }
    });
}

// The container holds an RSA exchange key too, which is found first when the key spec is not heeded.
TEST_P(Signing, TheHandleChoosesTheKeyOfTheContainer) {
    if (netCard()) {
        onCard([&](NrvContext& ctx) {
            const Bytes digest = sha256(ascii("by the signature key"));
            const Signed done =
                sign(ctx, privateKeyHandle(KeySpec::RsaSignature, 0), CKM_RSA_PKCS, kSha256Info + digest);
            ASSERT_EQ(done.result, VXR_OK);
            // The 1024-bit signature key gives 128 bytes; the 2048-bit exchange key in the same
            // container would give 256.
            EXPECT_EQ(done.signature.size(), 128U);
            EXPECT_TRUE(
                verifies(publicKey(0, sim::KeySpec::RsaSignature), digest, done.signature,
                         [](EVP_PKEY_CTX* pctx) { return EVP_PKEY_CTX_set_signature_md(pctx, EVP_sha256()) == 1; }));
        });
        return;
    }
    onCard([&](NrvContext& ctx) {
        // A hash shorter than the curve's 32-byte order and one exactly as long. Both must give 64
        // bytes, since the signature's size depends on the curve alone.
        for (const size_t length : {20, 32}) {
            const Bytes full = sha256(ascii("ecdsa"));
            const Bytes digest(full.begin(), full.begin() + static_cast<ptrdiff_t>(length));
            const Signed done = sign(ctx, privateKeyHandle(KeySpec::EcdsaP256, 0), CKM_ECDSA, digest);
            ASSERT_EQ(done.result, VXR_OK) << length;
            EXPECT_EQ(done.signature.size(), 64U);
            EXPECT_TRUE(verifies(publicKey(0, sim::KeySpec::EcdsaP256), digest, derOfEcdsa(done.signature))) << length;
        }
    });
}

TEST_P(Signing, ASignatureThatDoesNotFitIsRefused) {
    onCard([&](NrvContext& ctx) {
        const Bytes digest = sha256({});
        // The room is one byte less than the 256 that a 2048-bit key needs. The call must refuse
        // and still report 256, which is the size checked below.
        const Signed done = sign(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), CKM_SHA256_RSA_PKCS_PSS, digest, 255);
        EXPECT_EQ(done.result, CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(done.signature.size(), 256U);
    });
}

TEST_P(Signing, RefusesWhatItCannotSignBeforeAskingTheCard) {
    onCard([&](NrvContext& ctx) {
        struct Case {
            KeySpec spec;
            Mechanism mechanism;
            size_t length;
            VxResult expected;
        };
        // A 2048-bit key works on blocks of 256 bytes. A raw block of 255 is one too short, and
        // PKCS#1 padding needs at least 11 bytes, so 245 is the most that fits and 246 is refused.
        // On a .NET card the EC handle finds no key, and that error comes before the length is
        // looked at.
        std::vector<Case> cases = {
            {KeySpec::RsaExchange, CKM_SHA256_RSA_PKCS, 32, CKR_MECHANISM_INVALID},
            {KeySpec::RsaExchange, CKM_RSA_X_509, 255, CKR_DATA_LEN_RANGE},
            {KeySpec::RsaExchange, CKM_RSA_PKCS, 246, CKR_DATA_LEN_RANGE},
            {KeySpec::EcdsaP256, CKM_ECDSA, 65, netCard() ? VXR_NOT_FOUND : CKR_DATA_LEN_RANGE},
            {KeySpec::EcdsaP384, CKM_ECDSA, 32, VXR_NOT_FOUND},  // no such key in the container
        };
        // The .NET card's PSS block is made on the host, from a hash of the right size.
        if (netCard()) cases.push_back({KeySpec::RsaExchange, CKM_SHA256_RSA_PKCS_PSS, 20, CKR_DATA_LEN_RANGE});
        for (const Case& c : cases) {
            // Cleared for each case, so that a command found afterwards belongs to this one. The
            // login inside sign still sends commands, which is why the checks look for particular
            // ones and not for an empty history.
            reader->clearHistory();
            const Bytes input(c.length, 1);
            const Signed done = sign(ctx, privateKeyHandle(c.spec, 0), c.mechanism, input);
            EXPECT_EQ(done.result, c.expected) << c.mechanism;
            // Each kind of card is covered by one of these two checks: choosing a key, or the raw
            // operation of the .NET cards.
            EXPECT_TRUE(commandsOf(0x22).empty()) << c.mechanism;
            EXPECT_EQ(privateKeyOperations(), 0U) << c.mechanism;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(, Signing, testing::Values("plus", "plus-sm", "cc", "net", "net6"), cardTestName);

}  // namespace

namespace {

class TouchSensor : public Signing {
protected:
    void SetUp() override {
        sim::Variant touching = withKeys(variant());
        // The variant has to be changed before bind, which makes the card from it.
        touching.touchForSignatureKeys = true;
        bind(touching);
    }
};

// The card waits for the sensor before it takes the key, and the holder may let it wait in vain.
TEST_P(TouchSensor, AKeyBehindTheSensorSignsOnlyWhenTouched) {
    const Bytes hash(32, 0x71);
    const NrvObjectHandle handle = privateKeyHandle(KeySpec::EcdsaP256, 0);
    onCard([&](NrvContext& ctx) {
        // The holder's answer is lined up first, because the wait for the sensor happens inside
        // the sign call.
        reader->expect(sim::Person::confirms());
        const Signed done = sign(ctx, handle, CKM_ECDSA, hash);
        ASSERT_EQ(done.result, VXR_OK);
        EXPECT_TRUE(verifies(publicKey(0, sim::KeySpec::EcdsaP256), hash, derOfEcdsa(done.signature)));
        const std::vector<sim::Command> chosen = commandsOf(0x22);
        ASSERT_FALSE(chosen.empty());
        EXPECT_EQ(chosen.back().p1, 0x49);

        reader->expect(sim::Person::cancels());
        // Giving up at the sensor must reach the caller as a cancellation and not as a general
        // card error. The key is the one that has just signed, so only the holder's answer
        // differs.
        EXPECT_EQ(sign(ctx, handle, CKM_ECDSA, hash).result, CKR_FUNCTION_CANCELED);
    });
}

INSTANTIATE_TEST_SUITE_P(, TouchSensor, testing::Values("plus", "cc"), cardTestName);

}  // namespace
