/*
 * Checks, without a card, which key id a container's key gets under each numbering, and which key
 * spec follows from a static key's usage, algorithm and size.
 */
#include <gtest/gtest.h>
#include "Norvane/containers/key_numbering.h"
#include "Norvane/context.h"
#include "support/bytes.h"

namespace {

TEST(KeyIds, FollowTheNumberingOfTheApplet) {
    NrvContext ctx;
    ctx.facts.appVersion = {4, 3, 5, 1};
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::RsaExchange, 2048, 0), 0x31);
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::EcdsaP384, 384, 0), 0x81);
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::RsaSignature, 4096, 5), 0xE6);
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::EcdhP521, 521, 14), 0x9F);
    // A size or spec without a place in the numbering gives no id at all, so callers must test the
    // optional.
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::RsaExchange, 1536, 0), std::nullopt);
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::None, 2048, 0), std::nullopt);

    ctx.facts.appVersion = {4, 5, 0, 6};
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::RsaExchange, 2048, 0), 0x10);
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::EcdsaP384, 384, 0), 0x11);
    // These ids fit 0x10 plus twice the container, plus one for a signature key: container 3 gives
    // 0x16.
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::EcdhP256, 256, 3), 0x16);

    ctx.facts.isNet = true;
    // Here the container's index is the id, whatever the version says.
    EXPECT_EQ(nrvNumberedKeyId(ctx, KeySpec::RsaSignature, 1024, 3), 3);
}

TEST(KeySpecs, FollowFromAStaticKeysUsageAndCurve) {
    EXPECT_EQ(keySpecFromAlg(3, 0, 2048), KeySpec::RsaExchange);
    EXPECT_EQ(keySpecFromAlg(1, 0, 1024), KeySpec::RsaSignature);
    EXPECT_EQ(keySpecFromAlg(1, 1, 384), KeySpec::EcdsaP384);
    EXPECT_EQ(keySpecFromAlg(3, 1, 521), KeySpec::EcdhP521);
    EXPECT_EQ(keySpecFromAlg(3, 1, 224), KeySpec::None);
}

}  // namespace
