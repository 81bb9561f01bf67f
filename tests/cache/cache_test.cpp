#include "cache/cache.h"

#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sddl.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include "PROPERTY/settings.h"
#include "cache/cache_file.h"
#include "cache/config_block.h"
#include "cache/kept_image.h"
#include "support/accounts.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "tests/cache/card_values.h"

namespace {

namespace fs = std::filesystem;

CardMarker otherMarker() {
    return paddedWithBlanks("second marker");
}

Bytes entry(std::string_view name, std::string_view data) {
    return Bytes{lowByte(name.size() + 1), 0, 0, 0, lowByte(data.size()), 0, 0, 0} + ascii(name) + Bytes{0} +
           ascii(data);
}

// A cache file as anybody can make one.
Bytes fileWith(const Bytes& content, const CardMarker& marker = testMarker(), const CardSerial& serial = testSerial()) {
    const Bytes key = toBytes(marker) + toBytes(serial);
    const Bytes message = Bytes{2} + content;
    Bytes mac(20);
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), nullptr);
    return hex("81 A5 F4 2D") + mac + content;
}

class CacheTest : public AttachedTest {
protected:
    // Each test starts as a process that has read no card's file: the folder was emptied behind the last one's back.
    CacheTest() { cacheImagesFinal(); }

    static fs::path folder() { return sandboxFolder() / "Vexor.cache"; }
    static fs::path file() { return folder() / "ABC.cache"; }

    void open(CacheKind kind = CacheKind::Public) {
        vxCacheInit(cache, kind, testSerial());
        vxCacheBeginTransaction(cache, testMarker());
    }

    VxResult end(const CardMarker& marker = testMarker()) { return vxCacheEndTransaction(cache, marker); }

    // Another process of the driver changes the file, and adds to the count that every process shares.
    static void writeAsAnotherProcess(const Bytes& content) {
        writeBytes(file(), content);
        countAChange();
    }
    static void removeAsAnotherProcess() {
        fs::remove(file());
        countAChange();
    }
    static void countAChange(const CardSerial& serial = testSerial()) {
        SharedCount changes;
        ASSERT_TRUE(cacheFileCountOpen(serial, changes));
        changes.add();
    }

    void beginAgain(const CardMarker& marker = testMarker()) { vxCacheBeginTransaction(cache, marker); }

    // What a context that binds the card now finds under "name".
    static std::string newContextSees(const CardSerial& serial = testSerial(),
                                      const CardMarker& marker = testMarker()) {
        VxCache fresh;
        vxCacheInit(fresh, CacheKind::Public, serial);
        vxCacheBeginTransaction(fresh, marker);
        Buffer value;
        const VxResult result = vxCacheGet(fresh, "name", value);
        vxCacheEndTransaction(fresh, marker);
        if (result == VXR_OK) return std::string(asText(value));
        return result == VXR_NOT_FOUND ? "absent" : "failed";
    }

    void set(std::string_view name, std::string_view value) {
        EXPECT_EQ(vxCacheSet(cache, name, asBytes(value)), VXR_OK) << name;
    }

    std::string get(std::string_view name) {
        Buffer value;
        const VxResult result = vxCacheGet(cache, name, value);
        if (result == VXR_OK) return std::string(asText(value));
        return result == VXR_NOT_FOUND ? "absent" : "failed";
    }

    VxCache cache;
};

class EitherCache : public CacheTest, public testing::WithParamInterface<CacheKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, EitherCache, testing::Values(CacheKind::Public, CacheKind::Private));

TEST_P(EitherCache, WorksInsideOneTransactionOnly) {
    open(GetParam());
    set("name", "value");
    EXPECT_EQ(vxCacheBeginTransaction(cache, testMarker()), VXR_BAD_STATE);
    EXPECT_EQ(end(), VXR_OK);

    Buffer value;
    EXPECT_THAT(
        (std::array{vxCacheGet(cache, "name", value), vxCacheSetU8(cache, "name", 1), vxCacheClear(cache, "name"),
                    vxCacheUpdate(cache), vxCacheFlushPersistentData(cache, testMarker()), end()}),
        testing::Each(VXR_BAD_STATE));
    beginAgain();
    EXPECT_EQ(get("name"), "value");
}

TEST_P(EitherCache, ReplacesAndRemovesEntriesWithoutDisturbingOthers) {
    open(GetParam());
    for (const char* name : {"a", "b", "c"}) set(name, name);
    for (const char* value : {"x", "much longer", "", "y"}) {
        set("B", value);
        EXPECT_EQ(get("c") + get("b") + get("b") + get("a"), std::string("c") + value + value + "a");
    }
    EXPECT_EQ(vxCacheClear(cache, "b"), VXR_OK);
    EXPECT_EQ(vxCacheClear(cache, "b"), VXR_OK);
    EXPECT_EQ(get("c") + get("a"), "ca");
    EXPECT_FALSE(vxCacheHas(cache, "b"));
}

// A name is found whatever the case of its letters, also where a stored name holds bytes of another alphabet.
TEST_P(EitherCache, FindsANameInAnyCase) {
    open(GetParam());
    set("msr-0A", "1");
    set("fs_3f00_Info", "2");
    const auto found = [&] { return get("MSR-0a") + get("FS_3F00_info") + get("msr0a") + get("fs_3f00_info "); };
    EXPECT_EQ(found(), "12absentabsent");
    set("Lecteur \xC9", "3");
    EXPECT_EQ(found() + get("lecteur \xC9"), "12absentabsent3");
}

TEST_P(EitherCache, ChecksLengthsAndLeavesOutputsAlone) {
    open(GetParam());
    set("five", "12345");
    EXPECT_EQ(vxCacheSetU32(cache, cacheName("isKG_%X", 0x2AU), 0x64636261), VXR_OK);
    EXPECT_EQ(get("isKG_2A"), "abcd");

    Bytes small(4, 0xEE);
    Bytes large(6, 0xEE);
    size_t size = 0;
    uint32_t number = 7;
    EXPECT_EQ(vxCacheGet(cache, "five", small, size), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(vxCacheGetExact(cache, "five", small), VXR_GENERAL);
    EXPECT_EQ(vxCacheGetExact(cache, "five", large), VXR_GENERAL);
    EXPECT_EQ(vxCacheGetU32(cache, "five", number), VXR_GENERAL);
    EXPECT_EQ(small + large, Bytes(10, 0xEE));
    EXPECT_EQ(number, 7U);

    EXPECT_EQ(vxCacheGet(cache, "five", large, size), VXR_OK);
    EXPECT_EQ(size, 5U);
    EXPECT_EQ(vxCacheGetU32(cache, "isKG_2A", number), VXR_OK);
    EXPECT_EQ(number, 0x64636261U);
    EXPECT_EQ(vxCacheSetU8(cache, cacheName("%s", std::string(300, 'n').c_str()), 1), VXR_BAD_ARGUMENT);
}

TEST_P(EitherCache, FollowsItsOwnChangeOfMarkerAndIsEmptiedByAnyOther) {
    open(GetParam());
    set("name", "value");
    end(otherMarker());
    beginAgain(otherMarker());
    EXPECT_EQ(get("name"), "value");
    end(otherMarker());

    vxCacheBeginTransaction(cache, testMarker());
    EXPECT_EQ(get("name"), "absent");
}

TEST_F(CacheTest, PrivateEntriesAreClosedBetweenUsesAndReachNoFile) {
    open(CacheKind::Private);
    set("name", "secret");
    EXPECT_EQ(protBufClose(cache.privateEntries), VXR_BAD_STATE);
    EXPECT_EQ(get("name") + get("other"), "secretabsent");
    EXPECT_EQ(protBufClose(cache.privateEntries), VXR_BAD_STATE);
    EXPECT_EQ(end(), VXR_OK);
    EXPECT_TRUE(fs::is_empty(folder()));
}

// Each change moves the entries behind it: every name must still find its own value, and the file hold them in order.
TEST_P(EitherCache, EveryEntryKeepsItsValueWhileOthersComeChangeAndGo) {
    open(GetParam());
    const std::pair<std::string, const char*> steps[] = {
        {"m", "1"}, {"c", "22"}, {"x", "333"}, {"M", "4444"},  {"a", ""},   {"z", "5"},
        {"c", "6"}, {"q", "77"}, {"x", "888"}, {"c", nullptr}, {"k", "99"}, {"k", nullptr},
    };
    std::map<std::string, std::string> expected;
    for (const auto& [name, value] : steps) {
        const std::string step = name + "=" + (value ? value : "removed");
        if (value == nullptr) {
            EXPECT_EQ(vxCacheClear(cache, name), VXR_OK);
            expected.erase(name);
        } else {
            set(name, value);
            expected[std::string(1, static_cast<char>(std::tolower(name[0])))] = value;
        }
        for (const auto& [known, held] : expected) EXPECT_EQ(get(known), held) << known << " after " << step;
        EXPECT_EQ(get("c"), expected.contains("c") ? expected["c"] : "absent") << step;
    }
    EXPECT_EQ(end(), VXR_OK);
    if (GetParam() == CacheKind::Public) {
        EXPECT_EQ(readBytes(file()), fileWith(entry("z", "5") + entry("x", "888") + entry("q", "77") +
                                              entry("M", "4444") + entry("a", "")));
    }
}

TEST_F(CacheTest, WritesSortedEntriesUnderTheMarkerGivenLast) {
    open();
    set("Beta", "2");
    set("alpha", "1");
    set("Gamma", "3");
    EXPECT_EQ(vxCacheFlushPersistentData(cache, testMarker()), VXR_OK);
    EXPECT_EQ(readBytes(file()), fileWith(entry("Gamma", "3") + entry("Beta", "2") + entry("alpha", "1")));

    vxCacheClear(cache, "Beta");
    EXPECT_EQ(end(otherMarker()), VXR_OK);
    EXPECT_EQ(readBytes(file()), fileWith(entry("Gamma", "3") + entry("alpha", "1"), otherMarker()));
}

TEST_F(CacheTest, ARemovedEntryDoesNotComeBackFromTheFile) {
    writeBytes(file(), fileWith(entry("only", "stale")));
    open();
    vxCacheFree(cache);
    EXPECT_EQ(vxCacheClear(cache, "only"), VXR_OK);
    EXPECT_EQ(get("only"), "absent");
    EXPECT_EQ(end(), VXR_OK);
    EXPECT_EQ(readBytes(file()), fileWith({}));
}

TEST_F(CacheTest, AnOldValueDoesNotOutliveAFailedChange) {
    writeBytes(file(), fileWith(entry("name", "stale")));
    open();
    {
        const ImportPatch noMemory("HeapAlloc", +[](HANDLE, DWORD, SIZE_T) -> void* { return nullptr; });
        EXPECT_EQ(vxCacheSet(cache, "name", asBytes("new and longer")), VXR_NO_MEMORY);
    }
    EXPECT_EQ(get("name"), "absent");
    end();
    EXPECT_EQ(readBytes(file()), fileWith({}));
}

// A change may span several transactions; a process that dies in any of them must leave no file behind.
TEST_F(CacheTest, AnUpdateWithdrawsTheFileUntilTheChangeIsDone) {
    writeBytes(file(), fileWith(entry("kept", "1")));
    open();
    EXPECT_EQ(vxCacheUpdate(cache), VXR_OK);
    EXPECT_FALSE(fs::exists(file()));
    set("added", "2");
    end();
    EXPECT_FALSE(fs::exists(file()));
    beginAgain();
    vxCacheEndChange(cache, true);
    end();
    EXPECT_EQ(readBytes(file()), fileWith(entry("kept", "1") + entry("added", "2")));
}

TEST_F(CacheTest, AChangeThatFailedLeavesNeitherFileNorEntries) {
    writeBytes(file(), fileWith(entry("kept", "1")));
    open();
    EXPECT_EQ(vxCacheUpdate(cache), VXR_OK);
    set("added", "2");
    vxCacheEndChange(cache, false);
    EXPECT_EQ(get("kept") + get("added"), "absentabsent");
    end();
    EXPECT_FALSE(fs::exists(file()));
}

// Another process may have the file open, as every reader does for a moment, so that it cannot be deleted yet: it
// must still say nothing of the card once the change has begun.
TEST_F(CacheTest, AnUpdateVoidsAFileThatCannotBeDeletedYet) {
    writeBytes(file(), fileWith(entry("kept", "1")));
    UniqueHandle reader(CreateFileW(file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    open();
    EXPECT_EQ(vxCacheUpdate(cache), VXR_OK);
    reader.reset();
    vxCacheEndChange(cache, false);
    end();

    VxCache later;
    vxCacheInit(later, CacheKind::Public, testSerial());
    vxCacheBeginTransaction(later, testMarker());
    Buffer value;
    EXPECT_EQ(vxCacheGet(later, "kept", value), VXR_NOT_FOUND);
    vxCacheEndTransaction(later, testMarker());
}

// Another process may change the card and the file at any time between two transactions of this one.
TEST_F(CacheTest, EachTransactionFollowsTheFileHoweverSoon) {
    open();
    set("name", "ours");
    end();
    writeAsAnotherProcess(fileWith(entry("name", "theirs")));
    beginAgain();
    EXPECT_EQ(get("name"), "theirs");
    end();

    // A process that withdrew the file may have died before it wrote it again.
    removeAsAnotherProcess();
    beginAgain();
    EXPECT_EQ(get("name"), "absent");
}

// Between two calls another process may have written the file: the next transaction finds it. Within one the card is
// this process's, and a file that was missing is not looked for again at every lookup.
TEST_F(CacheTest, AMissingFileIsLookedForOnceATransaction) {
    open();
    EXPECT_EQ(get("name"), "absent");
    writeAsAnotherProcess(fileWith(entry("name", "theirs")));
    EXPECT_EQ(get("name"), "absent");
    end();
    beginAgain();
    EXPECT_EQ(get("name"), "theirs");
}

// A transaction finds its files in the folder that it walked to first, and lets it go at its end: a folder moved away
// between two calls keeps none of the files that the next call writes or withdraws.
TEST_F(CacheTest, EachTransactionFindsTheFolderAtItsPathAgain) {
    const fs::path moved = sandboxFolder() / "Vexor.cache.moved";
    open();
    EXPECT_EQ(get("name"), "absent");
    set("name", "first");
    ASSERT_EQ(end(), VXR_OK);
    fs::rename(folder(), moved);
    fs::create_directory(folder());

    beginAgain();
    set("name", "second");
    ASSERT_EQ(end(), VXR_OK);
    EXPECT_EQ(readBytes(file()), fileWith(entry("name", "second")));
    EXPECT_EQ(readBytes(moved / "ABC.cache"), fileWith(entry("name", "first")));

    beginAgain();
    ASSERT_EQ(vxCacheUpdate(cache), VXR_OK);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(moved / "ABC.cache"));
    end();
}

// The next call on the same card keeps what the file held, and only that: a content that never reached the file, or
// one of another card, could not be compared with anything.
TEST_F(CacheTest, TheNextCallKeepsOnlyWhatTheFileHeld) {
    const auto nextCall = [&](const CardSerial& serial) {
        vxCacheResume(cache, CacheKind::Public, serial);
        beginAgain();
        const std::string value = get("name");
        end();
        return value;
    };
    writeBytes(file(), fileWith(entry("name", "stored")));
    open();
    EXPECT_EQ(get("name"), "stored");
    end();
    EXPECT_EQ(nextCall(testSerial()), "stored");
    writeAsAnotherProcess(fileWith(entry("name", "theirs")));
    EXPECT_EQ(nextCall(testSerial()), "theirs");
    removeAsAnotherProcess();  // withdrawn by a process that may have died in the middle of a change
    EXPECT_EQ(nextCall(testSerial()), "absent");
    writeAsAnotherProcess(fileWith(entry("name", "theirs")));
    EXPECT_EQ(nextCall(testSerial()), "theirs");
    writeAsAnotherProcess(hex("81 A5 F4 2D"));  // withdrawn while another process held it open
    EXPECT_EQ(nextCall(testSerial()), "absent");
    writeAsAnotherProcess(fileWith(entry("name", "theirs")));
    EXPECT_EQ(nextCall(paddedWithBlanks("another card")), "absent");

    writeBytes(file(), hex("00 00 00 00"));  // of another version, which is never written over
    open();
    set("name", "unstored");
    EXPECT_EQ(end(), VXR_FAILED);
    EXPECT_EQ(nextCall(testSerial()), "absent");
}

// A new context on a card starts from what the process last read or wrote of its file, while the count says that
// nobody has changed the file since and the card and its marker are the ones that the file's MAC was checked for.
TEST_F(CacheTest, ANewContextTakesWhatTheProcessSawOfTheFileOnlyWhileItStands) {
    const auto afterALook = [&](const std::function<void()>& change) {
        cacheImagesFinal();
        writeAsAnotherProcess(fileWith(entry("name", "stored")));
        EXPECT_EQ(newContextSees(), "stored");
        change();
    };
    afterALook([] { writeBytes(file(), fileWith(entry("name", "untold"))); });
    EXPECT_EQ(newContextSees(), "stored");  // the file was not read again

    const struct {
        const char* what;
        std::function<void()> change;
        std::string seen;
        CardMarker marker = testMarker();
    } cases[] = {
        {"written by another process", [] { writeAsAnotherProcess(fileWith(entry("name", "theirs"))); }, "theirs"},
        {"withdrawn", [] { removeAsAnotherProcess(); }, "absent"},
        {"withdrawn while another held it", [] { writeAsAnotherProcess(hex("81 A5 F4 2D")); }, "absent"},
        {"withdrawn here",
         [&] {
             open();
             EXPECT_EQ(vxCacheUpdate(cache), VXR_OK);
             vxCacheEndChange(cache, false);
             end();
             writeBytes(file(), fileWith(entry("name", "untold")));
         },
         "untold"},
        {"of a card under another marker", [] {}, "absent", otherMarker()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        afterALook(c.change);
        EXPECT_EQ(newContextSees(testSerial(), c.marker), c.seen);
    }

    // Another card's file, though one of the same content, is its own.
    afterALook([] {});
    const CardSerial other = paddedWithBlanks("XYZ");
    EXPECT_EQ(newContextSees(other), "absent");
    writeBytes(folder() / "XYZ.cache", fileWith(entry("name", "other card"), testMarker(), other));
    EXPECT_EQ(newContextSees(other), "other card");
    EXPECT_EQ(newContextSees(), "stored");

    // Nor is a card whose serial only names the same file: its MAC is not that of the file.
    CardSerial endsInZeros{};
    std::ranges::copy(std::string_view("ABC"), endsInZeros.begin());
    for (const CardSerial& sameFile : {paddedWithBlanks("abc"), endsInZeros}) {
        afterALook([] {});
        EXPECT_EQ(newContextSees(sameFile), "absent");
    }
}

// What the process keeps of a file holds its count, which would otherwise die with the last context's handle and be
// made again from 0, up to the value that the kept content was read at.
TEST_F(CacheTest, WhatTheProcessKeepsOfAFileKeepsItsCount) {
    const CardSerial serial = paddedWithBlanks("img" + std::to_string(GetCurrentProcessId()));
    PathString path;
    ASSERT_TRUE(cacheFilePath(serial, path));
    vxCacheInit(cache, CacheKind::Public, serial);
    vxCacheBeginTransaction(cache, testMarker());
    set("name", "ours");
    ASSERT_EQ(vxCacheEndTransaction(cache, testMarker()), VXR_OK);  // the first change of a new count
    vxCacheInit(cache, CacheKind::Public, testSerial());            // the context lets go of it
    sharedCountFinal();                                             // and so does the process

    writeBytes(path.c_str(), fileWith(entry("name", "theirs"), testMarker(), serial));
    countAChange(serial);
    EXPECT_EQ(newContextSees(serial), "theirs");
}

// What every process counts of the changes to a card's file. Only calls of the driver change the file, and each says so
// there: the next call skips its look at the file while the count stands, and looks every time while it cannot be
// believed.
class FileChangeCount : public CacheTest {
protected:
    // A card of this process alone, whose count no test program beside this one adds to.
    static CardSerial ownSerial(int number) {
        return paddedWithBlanks("cnt" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(number));
    }

    static std::string countName(const CardSerial& serial) {
        std::string_view id = asText(serial);
        while (id.ends_with(' ')) id.remove_suffix(1);
        std::string name = "Global\\Vexor.cache.";
        for (const char c : id) name += toHex(Bytes{static_cast<uint8_t>(std::tolower(c))});
        return name;
    }

    static fs::path fileOf(const CardSerial& serial) {
        PathString path;
        EXPECT_TRUE(cacheFilePath(serial, path));
        return path.c_str();
    }

    // Writes "ours" through the cache, then the file holds "theirs" without a word to the count.
    std::string seenAfterAnUntoldChange(const CardSerial& serial) {
        vxCacheInit(cache, CacheKind::Public, serial);
        vxCacheBeginTransaction(cache, testMarker());
        set("name", "ours");
        EXPECT_EQ(end(), VXR_OK);
        writeBytes(fileOf(serial), fileWith(entry("name", "theirs"), testMarker(), serial));
        const std::string seenAnew = newContextSees(serial);
        vxCacheResume(cache, CacheKind::Public, serial);
        beginAgain();
        const std::string seen = get("name");
        end();
        EXPECT_EQ(seenAnew, seen) << "in a new context";
        return seen;
    }
};

TEST_F(FileChangeCount, AToldChangeIsSeenAndTheLookSkippedOnlyWithoutOne) {
    const CardSerial serial = ownSerial(0);
    EXPECT_EQ(seenAfterAnUntoldChange(serial), "ours");

    writeBytes(fileOf(serial), fileWith(entry("name", "told"), testMarker(), serial));
    countAChange(serial);
    vxCacheResume(cache, CacheKind::Public, serial);
    beginAgain();
    EXPECT_EQ(get("name"), "told");
}

// Some program other than the driver may remove the file untold. The driver's withdrawal before a change of the card,
// which then finds nothing to remove, must still tell whoever remembers the file.
TEST_F(FileChangeCount, AWithdrawalIsToldEvenOfAFileAlreadyGone) {
    const CardSerial serial = ownSerial(9);
    EXPECT_EQ(seenAfterAnUntoldChange(serial), "ours");
    fs::remove(fileOf(serial));
    VxCache changer;
    vxCacheInit(changer, CacheKind::Public, serial);
    vxCacheBeginTransaction(changer, testMarker());
    EXPECT_EQ(vxCacheUpdate(changer), VXR_OK);  // and the process dies in the middle of its change

    vxCacheResume(cache, CacheKind::Public, serial);
    beginAgain();
    EXPECT_EQ(get("name"), "absent");
}

// Anybody may make the object first. A count that somebody could take from, that somebody may not add to, or that no
// change can add to any more, could stand still over a change.
TEST_F(FileChangeCount, ACountIsBelievedOnlyWhenNobodyElseCouldTakeFromIt) {
    const std::string own = ownUser();
    const std::string other = "S-1-5-21-1004336348-1177238915-682003330-1001";
    const struct {
        const char* what;
        std::string security;
        LONG count;
        LONG maximum;
        bool believed;
    } cases[] = {
        {"made by the system", "O:SYD:P(A;;0x20003;;;WD)", 0, LONG_MAX, true},
        {"made by the administrators, denying somebody the wait", "O:BAD:P(D;;0x100000;;;AN)(A;;0x20003;;;WD)", 7,
         LONG_MAX, true},
        {"made by the system, that nobody else may add to", "O:SYD:P(A;;0x20003;;;SY)", 0, LONG_MAX, false},
        {"that denies somebody the adding", "O:" + own + "D:P(D;;0x2;;;AN)(A;;0x20003;;;WD)", 0, LONG_MAX, false},
        {"of another user", "O:" + other + "D:P(A;;0x20003;;;WD)", 0, LONG_MAX, false},
        {"that everybody may wait on", "O:" + own + "D:P(A;;0x120003;;;WD)", 0, LONG_MAX, false},
        {"that another user may do anything with", "O:" + own + "D:P(A;;0x1F0003;;;" + other + ")", 0, LONG_MAX, false},
        {"without an access list", "O:" + own, 0, LONG_MAX, false},
        {"that this write brings to its maximum", "O:" + own + "D:P(A;;0x20003;;;WD)", 4, 5, false},
        {"at its maximum", "O:" + own + "D:P(A;;0x20003;;;WD)", 5, 5, false},
    };
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CardSerial serial = ownSerial(number++);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.security.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{.nLength = sizeof attributes, .lpSecurityDescriptor = descriptor};
        const UniqueHandle first(CreateSemaphoreA(&attributes, c.count, c.maximum, countName(serial).c_str()));
        LocalFree(descriptor);
        ASSERT_TRUE(first);
        EXPECT_EQ(seenAfterAnUntoldChange(serial), c.believed ? "ours" : "theirs");
        vxCacheFree(cache);
    }
}

// Whether the driver made the object is what its creation answered: a call after it that succeeds may leave the
// thread's last error as it likes.
const ImportPatch* bindingPatch = nullptr;

FARPROC WINAPI bindClearingTheLastError(HMODULE library, LPCSTR name) {
    const FARPROC bound = bindingPatch->original<decltype(GetProcAddress)>()(library, name);
    if (bound != nullptr) SetLastError(ERROR_SUCCESS);
    return bound;
}

TEST_F(FileChangeCount, AnObjectThatWasThereIsCheckedWhateverTheCallsAfterItsOpeningLeave) {
    const CardSerial serial = ownSerial(21);
    const std::string other = "S-1-5-21-1004336348-1177238915-682003330-1001";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(("O:" + other + "D:P(A;;0x20003;;;WD)").c_str(),
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{.nLength = sizeof attributes, .lpSecurityDescriptor = descriptor};
    const UniqueHandle squatter(CreateSemaphoreA(&attributes, 0, LONG_MAX, countName(serial).c_str()));
    LocalFree(descriptor);
    ASSERT_TRUE(squatter);
    const ImportPatch binding("GetProcAddress", bindClearingTheLastError);
    bindingPatch = &binding;
    EXPECT_EQ(seenAfterAnUntoldChange(serial), "theirs");
}

// Another kind of object under the count's name leaves no count to be had: every transaction looks at the file, and a
// withdrawal still withdraws it.
TEST_F(FileChangeCount, ANameTakenByAnotherKindOfObjectLeavesEveryLookInPlace) {
    const CardSerial serial = ownSerial(20);
    const UniqueHandle squatter(CreateMutexA(nullptr, FALSE, countName(serial).c_str()));
    ASSERT_TRUE(squatter);
    EXPECT_EQ(seenAfterAnUntoldChange(serial), "theirs");
    SharedCount changes;
    EXPECT_FALSE(cacheFileCountOpen(serial, changes));
    vxCacheBeginTransaction(cache, testMarker());
    EXPECT_EQ(vxCacheUpdate(cache), VXR_OK);
    EXPECT_FALSE(fs::exists(fileOf(serial)));
    end();
}

// The object lives while a handle is open. Were the one that remembers a value to let go of it, the next change could
// make the object anew and bring it from 0 to just that value.
TEST_F(FileChangeCount, ARememberedCountKeepsItsObject) {
    const CardSerial serial = ownSerial(21);
    vxCacheInit(cache, CacheKind::Public, serial);
    vxCacheBeginTransaction(cache, testMarker());
    set("name", "ours");
    ASSERT_EQ(end(), VXR_OK);  // the first change of a new count, which remembers 1
    sharedCountFinal();        // and the process keeps no other handle to it

    writeBytes(fileOf(serial), fileWith(entry("name", "theirs"), testMarker(), serial));
    countAChange(serial);
    vxCacheResume(cache, CacheKind::Public, serial);
    beginAgain();
    EXPECT_EQ(get("name"), "theirs");
}

// A count that this process has just made stood at 0 then, which its first reading may take; none after it may.
TEST_F(FileChangeCount, ACountJustMadeTellsTheChangesAfterItsFirstReading) {
    const CardSerial serial = ownSerial(30);
    writeBytes(fileOf(serial), fileWith(entry("name", "left"), testMarker(), serial));  // by a process long gone
    vxCacheInit(cache, CacheKind::Public, serial);
    vxCacheBeginTransaction(cache, testMarker());
    EXPECT_EQ(get("name"), "left");
    end();

    writeBytes(fileOf(serial), fileWith(entry("name", "told"), testMarker(), serial));
    countAChange(serial);
    vxCacheResume(cache, CacheKind::Public, serial);
    beginAgain();
    EXPECT_EQ(get("name"), "told");
    end();
}

// What the process keeps of a count that was closed before its first reading is asked by the next to take it on.
TEST_F(FileChangeCount, ACountClosedBeforeItsFirstReadingIsAskedByTheNextContext) {
    const CardSerial serial = ownSerial(31);
    writeBytes(fileOf(serial), fileWith(entry("name", "left"), testMarker(), serial));
    SharedCount unread;
    ASSERT_TRUE(cacheFileCountOpen(serial, unread));  // made here, at 0
    vxCacheInit(cache, CacheKind::Public, serial);
    vxCacheBeginTransaction(cache, testMarker());
    EXPECT_EQ(get("name"), "left");  // which the process keeps as the file at 0
    end();

    writeBytes(fileOf(serial), fileWith(entry("name", "told"), testMarker(), serial));
    countAChange(serial);
    unread.close();
    EXPECT_EQ(newContextSees(serial), "told");
}

// File names do not tell the case of letters, nor blanks at the end.
TEST_F(FileChangeCount, EachFileHasOneCount) {
    SharedCount upper;
    SharedCount lower;
    ASSERT_TRUE(cacheFileCountOpen(paddedWithBlanks("CNT-CASE"), upper));
    ASSERT_TRUE(cacheFileCountOpen(paddedWithBlanks("cnt-case"), lower));
    uint32_t before = 0;
    uint32_t after = 0;
    ASSERT_TRUE(lower.read(before));
    upper.add();
    ASSERT_TRUE(lower.read(after));
    EXPECT_GT(after, before);
    const UniqueHandle named(
        OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, countName(paddedWithBlanks("cnt-case")).c_str()));
    EXPECT_TRUE(named);
}

TEST_F(CacheTest, ADisabledCacheNeitherReadsNorWritesItsFile) {
    const Bytes planted = fileWith(entry("theirs", "1"));
    writeBytes(file(), planted);
    const ScopedSetting off("EnablePubCache", 0);
    open();
    set("ours", "2");
    EXPECT_EQ(get("theirs") + get("ours"), "absent2");
    EXPECT_EQ(end(), VXR_OK);
    EXPECT_EQ(readBytes(file()), planted);
}

TEST_F(CacheTest, TwoProcessesSeeEachOthersChanges) {
    open();
    set("question", "42");
    end();
    ASSERT_EQ(runProcess(hostPath("cache_peer"), {"question", "answer"}).exitCode, 0U);
    beginAgain();
    EXPECT_EQ(get("answer"), "42");
}

// A reader that met a half-written file would delete it, and every peer would then miss the entry.
TEST_F(CacheTest, BusyProcessesNeverSeeAHalfWrittenFile) {
    open();
    set("source", std::string(20000, 'x'));
    end();
    std::list<ChildProcess> peers;
    for (const char* name : {"a", "bb", "ccc"}) {
        peers.emplace_back(hostPath("cache_peer"), std::vector<std::string>{"source", name, "150"});
    }
    for (ChildProcess& peer : peers) EXPECT_EQ(peer.wait().exitCode, 0U);
}

TEST_F(CacheTest, OpeningWaitsForTheHolderOfTheFile) {
    CacheFile held = cacheFileOpen(testSerial(), CacheFileUse::Write);
    std::atomic<bool> opened = false;
    std::thread second([&] { opened = static_cast<bool>(cacheFileOpen(testSerial(), CacheFileUse::Read)); });
    Sleep(100);
    EXPECT_FALSE(opened);
    held.reset();
    second.join();
    EXPECT_TRUE(opened);
}

TEST_F(CacheTest, ADamagedOrForgedFileIsDeleted) {
    const Bytes good = entry("name", "value");
    Bytes altered = fileWith(good);
    altered.back() ^= 1;
    const std::pair<const char*, Bytes> cases[] = {
        {"altered", altered},
        {"another marker", fileWith(good, otherMarker())},
        {"another card", fileWith(good, testMarker(), paddedWithBlanks("XYZ"))},
        {"half a header", fileWith(good + hex("02 00 00 00 00"))},
        {"no name", fileWith(good + hex("00000000 00000000"))},
        {"unterminated name", fileWith(good + hex("01000000 00000000 41"))},
        {"two terminators", fileWith(good + hex("03000000 00000000 41 00 00"))},
        {"name past the end", fileWith(good + hex("FFFFFFFF 00000000 41 00"))},
        {"lengths that wrap", fileWith(good + hex("02000000 F6FFFFFF 41 00"))},
        {"too large", fileWith(good + hex("02000000 00000001 41 00") + Bytes(1 << 24))},
    };
    for (const auto& [what, content] : cases) {
        writeBytes(file(), content);
        open();
        EXPECT_EQ(get("name"), "absent") << what;
        EXPECT_FALSE(fs::exists(file())) << what;
    }
}

TEST_F(CacheTest, ATruncatedFileYieldsNothingAndIsReplaced) {
    const Bytes whole = fileWith(entry("name", "value"));
    for (const size_t size : {0U, 4U, 23U, 24U, 30U, 41U}) {
        writeAsAnotherProcess(toBytes(atMost(whole, size)));
        open();
        EXPECT_EQ(get("name"), "absent") << size;
        set("name", "value");
        EXPECT_EQ(end(), VXR_OK) << size;
        EXPECT_EQ(readBytes(file()), whole) << size;
    }
}

TEST_F(CacheTest, AFileOfAnotherVersionIsNeitherReadNorWritten) {
    Bytes foreign = fileWith(entry("name", "theirs"));
    foreign[0] ^= 1;
    writeBytes(file(), foreign);
    open();
    EXPECT_EQ(get("name"), "absent");
    set("name", "ours");
    EXPECT_EQ(end(), VXR_FAILED);
    EXPECT_EQ(readBytes(file()), foreign);
    beginAgain();
    EXPECT_EQ(get("name"), "ours");
}

TEST_F(CacheTest, AnUnsortedFileStillKeepsOneEntryForAName) {
    writeBytes(file(), fileWith(entry("a", "1") + entry("z", "old")));
    open();
    set("z", "newer");
    end();
    EXPECT_EQ(readBytes(file()), fileWith(entry("a", "1") + entry("z", "newer")));
}

TEST_F(CacheTest, NothingIsWrittenThroughAPlantedLink) {
    const fs::path victim = sandboxFolder() / "victim";
    writeBytes(victim, {});
    ASSERT_TRUE(CreateHardLinkW(file().c_str(), victim.c_str(), nullptr));
    open();
    set("name", "value");
    EXPECT_EQ(end(), VXR_FAILED);
    EXPECT_EQ(readBytes(victim), Bytes{});
}

TEST_F(CacheTest, ASerialNamesAPlainFileInTheCacheFolder) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {"0123456789ABCDEF", "0123456789ABCDEF.cache"},
        {"a-b_c.d e\0\x1F"sv, "a-b_c.d e.cache"},
        {"CONSOLE1", "CONSOLE1.cache"},
        {"", ".cache"},
        {R"(..\../x)", "..%5C..%2Fx.cache"},
        {"a:b*\0\xFF%"sv, "a%3Ab%2A%00%FF%25.cache"},
        {"nul", "%6Eul.cache"},
        {"COM1 .x", "%43OM1 .x.cache"},
    };
    for (const auto& [serial, name] : cases) {
        EXPECT_TRUE(cacheFileOpen(paddedWithBlanks(serial), CacheFileUse::Write)) << name;
        EXPECT_TRUE(fs::remove(folder() / name)) << name;
    }
}

TEST(ConfigBlock, FindsATagButNoValueBeyondTheBlock) {
    const Bytes block = hex("01 02 0203  02 01 AA  03 05 BBCC");
    ByteView value;
    ASSERT_TRUE(tlvFindByte(block, 2, value));
    EXPECT_EQ(toBytes(value), hex("AA"));
    EXPECT_FALSE(tlvFindByte(block, 3, value));
    EXPECT_FALSE(tlvFindByte(hex("01 01 AA  04 00"), 4, value));
}

}  // namespace
