/*
 * Checks how the lists of files and directories are converted to and from their stored bytes, and
 * how entries are found in them. Both lists start with a count byte followed by records of fixed
 * size. No card is involved: the bytes are built here, decoded, searched and encoded again.
 */
#include "Norvane/directory_records.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

// Builds one 21-byte record: id and size of two bytes each, name and directory of eight, and an
// access byte. Resizing pads short names with zeros and cuts longer ones.
Bytes fileRecord(const char* id, const char* size, std::string_view name, std::string_view dir, uint8_t access) {
    Bytes nameField = ascii(name);
    Bytes dirField = ascii(dir);
    nameField.resize(8);
    dirField.resize(8);
    return hex(id) + hex(size) + nameField + dirField + Bytes{access};
}

TEST(FileDirectory, DecodesItsRecords) {
    // The 21 zeros at the end are a free slot that the count of 2 leaves out.
    const Bytes stored = hex("02") + fileRecord("0202", "0010", "cardcf", "", 1) +
                         fileRecord("0207", "0132", "certific", "mscp", 5) + Bytes(21);
    FileDir files;
    ASSERT_TRUE(decodeFileDir(stored, files));
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0].id, 0x0202);
    EXPECT_EQ(files[0].size, 16);
    EXPECT_EQ(files[0].name.view(), "cardcf");
    EXPECT_TRUE(files[0].dir.empty());
    EXPECT_EQ(files[1].name.view(), "certific") << "eight characters have no terminator";
    EXPECT_EQ(files[1].dir.view(), "mscp");
    EXPECT_EQ(files[1].access, FileAccessKind::UserReadWrite);

    Bytes encoded(stored.size());
    ASSERT_TRUE(encodeFileDir(files, encoded));
    EXPECT_EQ(encoded, stored);
    // Two records need 1 + 2 * 21 = 43 bytes, so 30 are refused.
    Bytes tooSmall(30);
    EXPECT_FALSE(encodeFileDir(files, tooSmall));
}

TEST(FileDirectory, RefusesACountThatPromisesTooMuch) {
    FileDir files;
    // A count of 2 needs 43 bytes, but only 22 are there. Input without even a count byte fails
    // too, while a lone zero count is a valid empty list.
    EXPECT_FALSE(decodeFileDir(hex("02") + fileRecord("0202", "0010", "cardcf", "", 1), files));
    EXPECT_FALSE(decodeFileDir({}, files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(decodeFileDir(hex("00"), files));
}

TEST(DirectoryOfDirectories, DecodesAndFinds) {
    DirDir dirs;
    EXPECT_TRUE(decodeDirDir(hex("00") + Bytes(144), dirs));
    EXPECT_EQ(nrv_findDirIndex(dirs, "mscp"), std::nullopt) << "an empty list";
    EXPECT_EQ(nrv_findDirIndex(dirs, ""), std::nullopt);

    // A directory takes nine bytes: eight for the name and one for the access.
    const Bytes stored = hex("02") + ascii("mscp") + Bytes(4) + hex("01") + ascii("p11") + Bytes(5) + hex("02");
    ASSERT_TRUE(decodeDirDir(stored, dirs));
    EXPECT_EQ(nrv_findDirIndex(dirs, "p11"), 1U);
    EXPECT_EQ(dirs[1].access, DirAccessKind::Admin);
    EXPECT_EQ(nrv_findDirIndex(dirs, "mscpx"), std::nullopt);

    Bytes encoded(kDirDirSize);
    ASSERT_TRUE(encodeDirDir(dirs, encoded));
    // The encoded list has its full size however few directories it holds, with zeros after the
    // last one.
    EXPECT_EQ(encoded, stored + Bytes(kDirDirSize - stored.size()));
    // 0x11 is 17, one more than the sixteen records of nine bytes that follow.
    EXPECT_FALSE(decodeDirDir(hex("11") + Bytes(16 * 9), dirs)) << "more than sixteen directories";
}

TEST(FileDirectory, FindsAFileByItsFirstEightCharacters) {
    FileDir files;
    ASSERT_TRUE(decodeFileDir(hex("03") + fileRecord("0205", "0010", "abc     ", "", 1) +
                                  fileRecord("0206", "0010", "kxc00", "", 1) +
                                  fileRecord("0207", "0010", "kxc00", "mscp", 1),
                              files));
    // The result is the position in the list. Name and directory must both match, which tells the
    // two files called "kxc00" apart.
    EXPECT_EQ(nrv_findEF(files, "mscp", "kxc00"), 2U);
    EXPECT_EQ(nrv_findEF(files, "", "kxc00"), 1U);
    EXPECT_EQ(nrv_findEF(files, "mscpdata", "kxc00"), std::nullopt);
    EXPECT_EQ(nrv_findEF(files, "", "abc"), std::nullopt) << "blanks are part of a stored name";
    // Only the first eight characters of the wanted name count, here "abc" and five blanks,
    // exactly as stored.
    EXPECT_EQ(nrv_findEF(files, "", "abc     and more"), 0U);
}

}  // namespace
