#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/md/containers.h"
#include "key_use_fixture.h"

namespace {

// The .NET card keeps a container's keys together: it replaces one in place, and deletes them only together.
using NetContainerKeys = KeysOnCard;

TEST_P(NetContainerKeys, OneKeyOfTwoIsReplacedInPlaceAndNeverDeletedAlone) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const sim::CardImage before = reader->card();
        EXPECT_EQ(nrv_md_clearKeySlot(ctx, 0, false), VXR_OK);
        EXPECT_EQ(nrv_md_deleteContainerKey(ctx, 0, false), VXR_NOT_SUPPORTED);
        EXPECT_EQ(nrv_md_deleteContainerKey(ctx, 0, true), VXR_NOT_SUPPORTED);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
    });
}

TEST_P(NetContainerKeys, AContainerGoesWithBothKeysAndALoneKeyWithItsContainer) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        ASSERT_EQ(nrv_md_deleteContainer(ctx, 0), VXR_OK);
        ASSERT_EQ(nrv_md_deleteContainerKey(ctx, 2, true), VXR_OK);
        const sim::CardImage card = reader->card();
        for (const auto& [index, spec] :
             {std::pair(0, sim::KeySpec::RsaExchange), std::pair(0, sim::KeySpec::RsaSignature),
              std::pair(2, sim::KeySpec::RsaSignature)}) {
            EXPECT_EQ(card.containerKey(static_cast<uint8_t>(index), spec), nullptr) << index;
        }
        for (const ContainerIndex index : {0, 2}) {
            ContainersInfoRecord record;
            ASSERT_EQ(nrv_getContainerInfo(ctx, index, record), VXR_OK);
            EXPECT_FALSE(record.is_used) << int(index);
        }
        // Nothing is left to delete.
        EXPECT_EQ(nrv_md_deleteContainer(ctx, 0), VXR_OK);
    });
}

INSTANTIATE_TEST_SUITE_P(, NetContainerKeys, testing::Values("net", "net6"), cardTestName);

using NetContainerDescription = KeyUseTest;

// The card describes both keys of a container by its index; the key spec tells them apart.
TEST_P(NetContainerDescription, GivesTheModulusOfTheKeyAskedFor) {
    const sim::CardImage card = reader->card();
    const Bytes exchange = card.containerKey(0, sim::KeySpec::RsaExchange)->publicValue();
    const Bytes signature = card.containerKey(0, sim::KeySpec::RsaSignature)->publicValue();
    ASSERT_NE(exchange, signature);
    const std::pair<KeySpec, Bytes> cases[] = {{KeySpec::RsaExchange, exchange}, {KeySpec::RsaSignature, signature}};
    for (const auto& [spec, expected] : cases) {
        Buffer modulus;
        ASSERT_EQ(nrv_getRsaModulus(*ctx, 0, spec, modulus), VXR_OK) << int(spec);
        EXPECT_EQ(toBytes(modulus.view()), expected) << int(spec);
    }
}

// A description that runs short, or holds an item of another kind, ends the search where it stops making sense.
TEST_P(NetContainerDescription, EndsTheSearchAtAnItemItCannotRead) {
    const Bytes modulus = countingBytes(64, 1);
    const struct {
        Bytes description;
        VxResult result;
    } cases[] = {
        {hex("030102 0104 00010001 0204") + modulus, VXR_OK},
        {hex("030101 0104 00010001 0204") + modulus, VXR_NOT_FOUND},  // an exchange key alone
        {hex("030102 0104 00010001 0205") + modulus, VXR_NOT_FOUND},  // the modulus runs past the end
        {hex("0301"), VXR_NOT_FOUND},
        {hex("030102 0104"), VXR_NOT_FOUND},
        {hex("030102 09 0204") + modulus, VXR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vxCacheSet(ctx->publicCache, "getCAPIContainer_05_data", c.description), VXR_OK);
        Buffer found;
        EXPECT_EQ(nrv_getRsaModulus(*ctx, 5, KeySpec::RsaSignature, found), c.result) << toHex(c.description);
        if (c.result == VXR_OK) EXPECT_EQ(toBytes(found.view()), modulus);
    }
}

INSTANTIATE_TEST_SUITE_P(, NetContainerDescription, testing::Values("net", "net6"), pinCardName);

}  // namespace
