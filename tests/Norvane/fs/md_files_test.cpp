/*
 * Compares the files and directories shown to Windows with the content of simulated cards. Tests
 * place files on the card image with put(), past the engine, and mostly fetch them through
 * presented(), which asks for the size and then reads that many bytes. Ordinary files come back as
 * stored, while certificates, the container map and the root store can be reshaped on the way. The
 * reported size therefore has to be that of the reshaped content.
 */
#include "Norvane/md/files.h"

#include <openssl/sha.h>

#include "Norvane/containers/container_map.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/fs/bound_context.h"
#include "support/card_test.h"
#include "support/certificates.h"

namespace {

// Names stand one behind another, each closed by a zero byte: the bytes a, b, 0, c, 0 give "ab"
// and "c". A second zero at the end would add an empty name, and a last name without its zero is
// left out and fails the test.
std::vector<std::string> splitNames(const Buffer& names) {
    std::vector<std::string> split;
    std::string name;
    for (const uint8_t byte : names.view()) {
        if (byte != 0) {
            name += static_cast<char>(byte);
            continue;
        }
        split.push_back(name);
        name.clear();
    }
    EXPECT_TRUE(name.empty()) << "every name is terminated";
    return split;
}

class MdFiles : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        bind(sim::Variant::named(GetParam()));
        reader->clearHistory();
    }

    void put(const std::string& dir, const std::string& name, const Bytes& content) {
        reader->edit([&](sim::CardImage& card) { card.putFile(dir, name, content); });
    }

    // What Windows gets: the size first, then the content in a buffer of that size.
    Bytes presented(std::string_view dir, std::string_view name) {
        MdFileInfo info;
        EXPECT_EQ(nrv_md_getFileInfo(*ctx, dir, name, info), VXR_OK) << name;
        // The 0xEE filling makes bytes that the read leaves unwritten show up in a comparison,
        // where zeros could pass for padding.
        Bytes content(info.size, 0xEE);
        EXPECT_EQ(nrv_md_readFile(*ctx, dir, name, content), VXR_OK) << name;
        return content;
    }
};

INSTANTIATE_TEST_SUITE_P(, MdFiles, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(MdFiles, AreListedByDirectory) {
    put("", "abc     ", hex("01"));
    Buffer names;
    ASSERT_EQ(nrv_md_enumFiles(*ctx, "", names), VXR_OK);
    std::vector<std::string> stored = reader->card().fileNames("");
    // A name without a blank stays whole, because find then gives npos and substr runs to the end.
    for (std::string& name : stored) name = name.substr(0, name.find(' '));
    const std::vector<std::string> root = splitNames(names);
    EXPECT_EQ(root, stored) << "blanks end a name";
    EXPECT_NE(std::ranges::find(root, "abc"), root.end());

    ASSERT_EQ(nrv_md_enumFiles(*ctx, "mscp", names), VXR_OK);
    EXPECT_EQ(splitNames(names), reader->card().fileNames("mscp"));
    ASSERT_EQ(nrv_md_enumDirs(*ctx, names), VXR_OK);
    EXPECT_EQ(splitNames(names), reader->card().directoryNames());

    MdFileInfo info;
    EXPECT_EQ(nrv_md_enumFiles(*ctx, "nothere", names), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
    // The directory is judged before the file: its absence has an error of its own, and the
    // missing-file error is kept for a directory that exists.
    EXPECT_EQ(nrv_md_getFileInfo(*ctx, "nothere", "cmapfile", info), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(nrv_md_getFileInfo(*ctx, "mscp", "nothere", info), static_cast<VxResult>(SCARD_E_FILE_NOT_FOUND));
    Bytes buffer(4);
    EXPECT_EQ(nrv_md_readFile(*ctx, "nothere", "cmapfile", buffer), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
}

TEST_P(MdFiles, AreReadAsStoredAndPaddedWithZeros) {
    put("mscp", "data", countingBytes(40));
    MdFileInfo info;
    ASSERT_EQ(nrv_md_getFileInfo(*ctx, "mscp", "data", info), VXR_OK);
    EXPECT_EQ(info.size, 40U);
    EXPECT_EQ(info.access, FileAccessKind::EveryoneReadUserWrite);
    // A buffer longer than the file is no error: the 50 - 40 = 10 bytes left over become zero in
    // place of 0xEE. Nor is a shorter one, which gets the first 8 bytes.
    Bytes longer(50, 0xEE);
    ASSERT_EQ(nrv_md_readFile(*ctx, "mscp", "data", longer), VXR_OK);
    EXPECT_EQ(longer, countingBytes(40) + Bytes(10));
    Bytes shorter(8);
    ASSERT_EQ(nrv_md_readFile(*ctx, "mscp", "data", shorter), VXR_OK);
    EXPECT_EQ(shorter, countingBytes(8));
}

TEST_P(MdFiles, CardcfIsTheMarker) {
    EXPECT_EQ(presented("", "cardcf"), *reader->card().file("", "cardcf"));
}

TEST_P(MdFiles, CertificatesAreHandedOutCompressed) {
    const Bytes certificate = makeCertificate();
    // One certificate is stored raw and the other already compressed. The raw one must come out
    // with the leading bytes 01 00 and expand to the original; the other must not be compressed a
    // second time.
    put("mscp", "kxc00", certificate);
    put("mscp", "ksc01", compressed(certificate));
    const Bytes raw = presented("mscp", "kxc00");
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 2), hex("01 00"));
    EXPECT_EQ(expanded(raw), certificate);
    EXPECT_EQ(presented("mscp", "ksc01"), compressed(certificate)) << "as stored";
}

TEST_P(MdFiles, TheContainerMapIsHandedOutAtFullLength) {
    ContainersMap map;
    // The map is read while its file still has the original length, to learn the maximum that the
    // shown size is compared with below.
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);
    reader->edit([](sim::CardImage& card) {
        Bytes stored = *card.file("mscp", "cmapfile");
        stored.resize(2 * kContainerMapRecordSize);
        card.putFile("mscp", "cmapfile", stored);
    });
    // The edit went past the engine, and the read above may have left the longer file in this
    // cache. Without emptying it the test could pass without ever meeting the short file.
    vxCacheFree(ctx->publicCache);
    const Bytes shown = presented("mscp", "cmapfile");
    EXPECT_EQ(shown.size(), map.maximum * kContainerMapRecordSize);
    // The two stored records and those filled in are zeros alike, since no container is in use on
    // this card.
    EXPECT_EQ(shown, Bytes(shown.size()));
}

TEST_P(MdFiles, TheRootStoreIsListedUnderStableHandles) {
    const Bytes first = makeCertificate({.subject = {{"CN", "First"}}, .isCa = true});
    const Bytes second = makeCertificate({.subject = {{"CN", "Second"}}, .isCa = true});
    put("mscp", "msroots", compressed(makeCertificateBag({first, second})));

    const Bytes shown = presented("mscp", "msroots");
    EXPECT_EQ(certificatesInBag(expanded(shown)), (std::vector<Bytes>{first, second}));

    Vector<NrvObjectHandle> handles;
    ASSERT_EQ(nrv_MSROOTS_Read(*ctx, &handles), VXR_OK);
    ASSERT_EQ(handles.size(), 2U);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(second.data(), second.size(), digest.data());
    // The handle comes from the certificate's own digest and not from its place in the list: a
    // digest that begins AA BB CC gives 0x82CCBBAA. It therefore stays the same when other
    // certificates are added or removed.
    EXPECT_EQ(valueOf(handles[1]), 0x82000000U | digest[2] << 16 | digest[1] << 8 | digest[0]);

    reader->clearHistory();
    Buffer certificate;
    ASSERT_EQ(nrv_MSROOTS_GetCert(*ctx, handles[1], certificate), VXR_OK);
    EXPECT_EQ(toBytes(certificate.view()), second);
    EXPECT_EQ(reader->commands().size(), 0U) << "from the cache";
    EXPECT_EQ(nrv_MSROOTS_GetCert(*ctx, NrvObjectHandle{0x82000001}, certificate), CKR_OBJECT_HANDLE_INVALID);

    // The store lies compressed on the card, so under this setting it has to be expanded before it
    // is handed out.
    setSetting("DisableMSRootsCompression", 1);
    EXPECT_EQ(presented("mscp", "msroots"), makeCertificateBag({first, second}));
}

TEST_P(MdFiles, FreeSpaceCountsTheContainersInUse) {
    MdFreeSpace space;
    ASSERT_EQ(nrv_md_getFreeSpace(*ctx, space), VXR_OK);
    const sim::CardImage card = reader->card();
    // Byte 4 of file 0x0001 holds the card's number of containers, which the reported maximum has
    // to match.
    EXPECT_EQ(space.maxContainers, card.files.at(0x0001).content.at(4));
    EXPECT_EQ(space.freeContainers, space.maxContainers) << "a new card";
    EXPECT_GT(space.freeBytes, 0U);
}

}  // namespace
