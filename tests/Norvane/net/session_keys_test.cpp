// The .NET card's session keys.
#include "Norvane/net/session_key_methods.h"
#include "net_card.h"

namespace {

using NetSessionKeys = NetCard;

INSTANTIATE_TEST_SUITE_P(, NetSessionKeys, testing::Values("net", "net6"));

TEST_P(NetSessionKeys, LiveUntilTheyAreDestroyed) {
    SessionKeyHandle handle = 0;
    const VxResult imported = nrvnet_importSessionKey(*ctx, 0, SessionCipher::TripleDes, {}, 0, handle);
    if (!isVersion7()) {
        EXPECT_EQ(imported, VXR_NOT_SUPPORTED) << "version 6 has no session keys";
        return;
    }
    ASSERT_EQ(imported, VXR_OK);
    EXPECT_EQ(reader->status().sessionKeys, 1U);

    ByteArray<4> blockLength = {};
    size_t size = 0;
    ASSERT_EQ(nrvnet_getKeyProperty(*ctx, handle, 0, blockLength, size), VXR_OK);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(toHex(blockLength), "08 00 00 00");
    ByteArray<2> small = {};
    EXPECT_EQ(nrvnet_getKeyProperty(*ctx, handle, 0, small, size), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4U);

    const uint8_t cbc[] = {1};
    EXPECT_EQ(nrvnet_setKeyProperty(*ctx, handle, SessionKeyProperty::ChainingMode, cbc, 0), VXR_OK);
    EXPECT_EQ(nrvnet_setKeyProperty(*ctx, handle, SessionKeyProperty::Iv, Bytes(8), 0), VXR_OK);

    reader->clearHistory();
    Buffer output;
    // A key pair's blob holds a clear header of seven bytes; the other functions' blobs are all cryptogram.
    EXPECT_EQ(nrvnet_processEncData(*ctx, handle, SecureFunction::ImportKeyPair, Bytes(7), 0, output),
              VXR_BAD_ARGUMENT);
    EXPECT_EQ(nrvnet_processEncData(*ctx, handle, SecureFunction::Authenticate, {}, 0, output), VXR_BAD_ARGUMENT);
    EXPECT_TRUE(reader->wire().empty());

    EXPECT_EQ(nrvnet_destroySessionKey(*ctx, handle), VXR_OK);
    EXPECT_EQ(reader->status().sessionKeys, 0U);
    EXPECT_NE(nrvnet_destroySessionKey(*ctx, handle), VXR_OK);
}

}  // namespace
