/*
 * Checks the sixteen-byte card marker against the file kFileCardCf of simulated cards. The fixture
 * binds the engine to the variant named by the test parameter. stored() and resize() then work on
 * the card image directly, past the engine, so the expected bytes do not depend on the code under
 * test. The folded marker is recomputed here with MD5.
 */
#include "Norvane/fs/marker.h"

#include <openssl/evp.h>

#include "Norvane/link/card_files.h"
#include "support/card_test.h"
#include "support/pin_context.h"

namespace {

class Marker : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        bind(sim::Variant::named(GetParam()));
        reader->clearHistory();
    }

    // at() throws when the card lacks the file, so a test that erases a file must not ask for its
    // content here.
    Bytes stored(FileId id) const { return reader->card().files.at(id).content; }

    void resize(FileId id, size_t size) {
        reader->edit([&](sim::CardImage& card) { card.files.at(id).content.resize(size); });
    }

    static Bytes md5(const Bytes& data) {
        Bytes digest(16);
        EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_md5(), nullptr);
        return digest;
    }
};

INSTANTIATE_TEST_SUITE_P(, Marker, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(Marker, IsTheContentOfItsFile) {
    CardMarker marker{};
    ASSERT_EQ(nrv_getMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(toBytes(marker), stored(kFileCardCf));
    EXPECT_EQ(stored(kFileCardCf).size(), 16U);

    // The marker still holds the first result, so the ten zeros show that the part beyond the 6
    // bytes is cleared. The changed file must also be noticed, although the marker was read a
    // moment ago.
    resize(kFileCardCf, 6);
    ASSERT_EQ(nrv_getMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(toBytes(marker), stored(kFileCardCf) + Bytes(10));
}

TEST_P(Marker, OfRecentAppletsHasTheCardIdentifierFoldedIn) {
    CardMarker plain{};
    CardMarker folded{};
    ASSERT_EQ(nrv_getMarker(*ctx, plain), VXR_OK);
    ASSERT_EQ(nrv_getMarkerSlot(*ctx, folded), VXR_OK);
    const sim::CardImage card = reader->card();
    const auto& files = card.files;
    const bool hasGuid = files.contains(kFileCardGuid) && card.chip.applet >= sim::AppletVersion{4, 4};
    if (!hasGuid) {
        EXPECT_EQ(folded, plain);
        return;
    }
    // The identifier is cut or zero-filled to 16 bytes, so the digest runs over 16 + 16 = 32
    // bytes, the marker first.
    Bytes guid = files.at(kFileCardGuid).content;
    guid.resize(16);
    EXPECT_EQ(toBytes(folded), md5(toBytes(plain) + guid));
}

TEST_P(Marker, IsReadAgainAfterAnotherProgramSelectedAnotherApplet) {
    // With another applet selected the file cannot be reached, so the engine has to notice this
    // and select its own applet again.
    reader->selectAnotherApplet();
    CardMarker marker{};
    ASSERT_EQ(nrv_getMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(toBytes(marker), stored(kFileCardCf));
}

TEST_P(Marker, IsNotMadeWithoutTheIdentifierWhenTheCardCannotBeAsked) {
    const sim::CardImage card = reader->card();
    if (!card.files.contains(kFileCardGuid) || card.chip.applet < sim::AppletVersion{4, 4}) return;
    // The second selection is that of the identifier, after that of the marker.
    reader->inject({.kind = sim::Fault::Kind::TransportError, .nth = 2, .ins = kSelect});
    CardMarker marker{};
    marker.fill(7);
    // Falling back to the plain marker would give the same card two different markers, so the call
    // fails and leaves the 7s in place. A missing marker file, tested next, zeroes the output
    // instead.
    EXPECT_NE(nrv_getMarkerSlot(*ctx, marker), VXR_OK);
    CardMarker untouched{};
    untouched.fill(7);
    EXPECT_EQ(marker, untouched);
}

TEST_P(Marker, IsZeroWhenItsFileIsMissing) {
    reader->edit([](sim::CardImage& card) { card.files.erase(kFileCardCf); });
    CardMarker marker{};
    marker.fill(7);
    EXPECT_EQ(nrv_getMarker(*ctx, marker), VXR_NOT_FOUND);
    EXPECT_EQ(marker, CardMarker{});
}

TEST_P(Marker, IsWrittenToItsFile) {
    CardMarker marker{};
    std::ranges::copy(countingBytes(16, 0x40), marker.begin());
    const Bytes before = stored(kFileCardCf);
    // Nobody is logged in yet, so the card refuses the write and the file must keep its old bytes.
    // The same call succeeds once the user has logged in.
    EXPECT_EQ(nrv_setMarker(*ctx, marker), VXR_ACCESS_DENIED);
    EXPECT_EQ(stored(kFileCardCf), before);

    logInUser();
    ASSERT_EQ(nrv_setMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(stored(kFileCardCf), countingBytes(16, 0x40));
    CardMarker read{};
    ASSERT_EQ(nrv_getMarker(*ctx, read), VXR_OK);
    EXPECT_EQ(read, marker);
}

}  // namespace
