#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/agreement.h"
#include "Norvane/keys/key_requests.h"
#include "Norvane/keys/sign.h"
#include "Norvane/pin/pin_info.h"
#include "PROPERTY/settings.h"
#include "key_use_fixture.h"

namespace {

class Curves : public KeysOnCard {
protected:
    static PkcsTemplate templateOf(AttrEntries entries) {
        PkcsTemplate tmpl;
        EXPECT_EQ(tmplAddGiven(tmpl, entries), VXR_OK);
        return tmpl;
    }
};

Bytes sharedSecret(const TestKey& own, const TestKey& peer) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                             EVP_PKEY_CTX_free);
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(derive.get(), peer.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive(derive.get(), nullptr, &size), 1);
    Bytes secret(size);
    EXPECT_EQ(EVP_PKEY_derive(derive.get(), secret.data(), &size), 1);
    return secret;
}

// A key of each curve is made on the card, signs or agrees, and is judged by OpenSSL.
TEST_P(Curves, EachCurveSignsAndAgrees) {
    struct Case {
        uint16_t bits;
        size_t hashSize;
    };
    // A static profile has one key of each kind on P-384 and P-521, and two on P-256 whose first is in use.
    const Case cases[] = {{256, 32}, {384, 48}, {521, 64}};
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        for (const Case& c : cases) {
            NrvObjectHandle signer{};
            ASSERT_EQ(nrv_genKeyPair(ctx, KeyAlg::Ec, c.bits, templateOf({{CKA_DECRYPT, 0}, {CKA_DERIVE, 0}}),
                                     kRsaExponentF4, signer, nullptr, nullptr),
                      VXR_OK)
                << c.bits;
            const Bytes hash(c.hashSize, 0x21);
            Bytes signature(200);
            size_t written = 0;
            CardKey key;
            ASSERT_EQ(nrvKeyOfHandle(ctx, signer, key), VXR_OK) << c.bits;
            ASSERT_EQ(nrv_Sign(ctx, {.key = key, .mechanism = CKM_ECDSA, .input = hash}, signature, written), VXR_OK)
                << c.bits;
            signature.resize(written);
            const auto spec = static_cast<sim::KeySpec>(valueOf(keySpecOf(signer)));
            EXPECT_TRUE(verifies(publicKey(indexOf(signer), spec), hash, derOfEcdsa(signature))) << c.bits;

            if (c.bits == 384 && staticProfile()) continue;  // its one exchange key on P-384 is in use
            NrvObjectHandle agreer{};
            ASSERT_EQ(nrv_genKeyPair(ctx, KeyAlg::Ec, c.bits, templateOf({{CKA_DECRYPT, 0}, {CKA_DERIVE, 1}}),
                                     kRsaExponentF4, agreer, nullptr, nullptr),
                      VXR_OK)
                << c.bits;
            const TestKey peer = makeEcKey(c.bits);
            const Bytes point = pointOf(peer);
            Bytes secret(66);
            ASSERT_EQ(nrv_constructDHAgreement(ctx, agreer, Bytes(point.begin() + 1, point.end()), secret, written),
                      VXR_OK)
                << c.bits;
            secret.resize(written);
            const auto exchange = static_cast<sim::KeySpec>(valueOf(keySpecOf(agreer)));
            EXPECT_EQ(secret, sharedSecret(peer, publicKey(indexOf(agreer), exchange))) << c.bits;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(, Curves, testing::Values("plus", "plus-sm", "cc"), cardTestName);

using LogoutAfterUse = KeysOnCard;

// Sets the cache policy of the role's PIN as the card keeps it.
VxResult setCachePolicy(NrvContext& ctx, NrvRole role, uint8_t type) {
    AllPinInfo all;
    VX_TRY(nrv_getStoredPinInfo(ctx, all));
    all[nrv_roleToIndex(role)].cachePolicyType = type;
    return nrv_setPinInfo(ctx, all);
}

TEST_P(LogoutAfterUse, APinThatIsAskedForEveryUseIsLoggedOutAfterASignature) {
    const Bytes hash(32, 0x61);
    const auto signature = [&](NrvContext& ctx) {
        Bytes out(256);
        size_t written = 0;
        CardKey key;
        VX_TRY(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key));
        return nrv_Sign(ctx, {.key = key, .mechanism = CKM_SHA256_RSA_PKCS_PSS, .input = hash}, out, written);
    };
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        ASSERT_EQ(setCachePolicy(ctx, NrvRole::User, 3), VXR_OK);
        ASSERT_EQ(signature(ctx), VXR_OK);
        EXPECT_FALSE(reader->status().verified.contains(sim::kUser));

        ASSERT_EQ(logIn(ctx), VXR_OK);
        const ScopedSetting skip("SkipUserPinNonRepudiationCheck", 1);
        ASSERT_EQ(signature(ctx), VXR_OK);
        EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    });
}

// A signature that fails before the card hears of it leaves no login behind either: here the data leave no room for
// the PKCS #1 padding.
TEST_P(LogoutAfterUse, APinThatIsAskedForEveryUseIsLoggedOutAfterASignatureThatNeverReachedTheCard) {
    const Bytes tooLong(250, 0x61);
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        ASSERT_EQ(setCachePolicy(ctx, NrvRole::User, 3), VXR_OK);
        Bytes out(256);
        size_t written = 0;
        CardKey key;
        ASSERT_EQ(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key), VXR_OK);
        EXPECT_EQ(nrv_Sign(ctx, {.key = key, .mechanism = CKM_RSA_PKCS, .input = tooLong}, out, written),
                  CKR_DATA_LEN_RANGE);
        EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    });
}

INSTANTIATE_TEST_SUITE_P(, LogoutAfterUse, testing::Values("plus", "cc"), cardTestName);

}  // namespace
