/*
 * Signs with an exchange key that the simulated plus card uses only after a touch, and compares
 * the balloon requests that reach the companion service meanwhile. Each test queues what the
 * simulated person does, calls sign(), then reads the titles with balloons(). The service keeps
 * its requests for the whole test, so a second signature adds to the titles of the first.
 */
#include <gtest/gtest.h>

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/crypto_operations.h"
#include "Norvane/object_handle.h"
#include "Norvane/pin/login.h"
#include "PROPERTY/settings.h"
#include "support/engine_test.h"
#include "support/service.h"

namespace {

constexpr uint32_t kTouchBalloon = 0x9C8D;
constexpr uint32_t kNoBalloon = 0xFFFFFFFF;

// A card whose exchange key is used only once its sensor is touched.
class TouchSensor : public EngineTest {
protected:
    void SetUp() override {
        sim::Variant variant = sim::Variant::plus();
        variant.containers = {{.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048}};
        variant.touchForExchangeKeys = true;
        bind(variant);
    }

    VxResult sign() {
        const Bytes pin = ascii(sim::kUserPin);
        // CKM_RSA_PKCS pads but does not hash, so the caller supplies the whole SHA-256
        // DigestInfo: a 19-byte DER prefix ending in 04 20, then 32 bytes of digest.
        const Bytes info = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20") + Bytes(32, 0x5C);
        return inFrame([&](Token& token) {
            NrvContext& ctx = token;
            VX_TRY(nrv_LoginRole(ctx, NrvRole::User, ByteView(pin)));
            // A 2048-bit key gives a signature of 2048 / 8 = 256 bytes.
            Bytes signature(256);
            size_t written = 0;
            CardKey key;
            VX_TRY(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key));
            return nrv_signFinal(ctx, key, CKM_RSA_PKCS, info, signature, written, nullptr);
        });
    }

    std::vector<uint32_t> balloons() {
        std::vector<uint32_t> titles;
        for (const sim::CompanionService::Request& request : service.requests()) {
            if (request.command == sim::CompanionService::Command::Balloon) titles.push_back(request.titleId);
        }
        return titles;
    }

    TestService service;
};

TEST_F(TouchSensor, TheBalloonAsksForTheTouchWhileTheCardWaits) {
    reader->expect(sim::Person::confirms());
    ASSERT_EQ(sign(), VXR_OK);
    // One request puts the balloon up; the second, with kNoBalloon as its title, takes it down.
    EXPECT_EQ(balloons(), (std::vector<uint32_t>{kTouchBalloon, kNoBalloon}));

    // Without a touch the key is not used, and the balloon goes all the same.
    reader->expect(sim::Person::timesOut());
    EXPECT_EQ(sign(), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(balloons(), (std::vector<uint32_t>{kTouchBalloon, kNoBalloon, kTouchBalloon, kNoBalloon}));
}

TEST_F(TouchSensor, ASilentCallShowsNothing) {
    const ScopedSetting silent("TSNotify", 2);
    reader->expect(sim::Person::confirms());
    ASSERT_EQ(sign(), VXR_OK);
    EXPECT_TRUE(balloons().empty());
}

}  // namespace
