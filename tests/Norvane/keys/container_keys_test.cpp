#include "Norvane/containers/containers_info.h"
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

}  // namespace
