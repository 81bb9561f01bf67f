#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "TOOL/base/clock.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/file.h"
#include "TOOL/base/process_name.h"
#include "TOOL/base/thread_data.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"

namespace {

TEST(Clock, ConvertsCalendarTime) {
    EXPECT_NEAR(std_time(), std::time(nullptr), 5);
    EXPECT_EQ(timeFromFields({2040, 2, 29, 23, 59, 58}), 2214172798);
    EXPECT_EQ(timeFromFields({2023, 2, 29}), kInvalidTime);
    EXPECT_EQ(timeFromFields({2024, 0x10001, 1}), kInvalidTime);

    TimeFields fields;
    ASSERT_TRUE(timeToFields(2214172798, fields));
    for (const int64_t outside : {kInvalidTime, INT64_MAX, INT64_MIN}) EXPECT_FALSE(timeToFields(outside, fields));
    EXPECT_EQ(timeFromFields(fields), 2214172798);
}

TEST(Clock, TicksSurviveAFastCounterThatHasRunForAYear) {
    const ImportPatch frequency(
        "QueryPerformanceFrequency", +[](LARGE_INTEGER* value) -> BOOL {
            value->QuadPart = 4000000000;
            return TRUE;
        });
    const ImportPatch counter(
        "QueryPerformanceCounter", +[](LARGE_INTEGER* value) -> BOOL {
            value->QuadPart = 31536000 * 4000000000 + 2000000000;
            return TRUE;
        });
    EXPECT_EQ(tickMs(), 31536000500);
}

TEST(ProcessName, DropsOnlyTheLastExtension) {
    if (!runningAs("Host.exe.EXE")) return;
    EXPECT_EQ(getProcessFileName().view(), "Host.exe.EXE");
    EXPECT_TRUE(isProcessName("host.exe"));
    EXPECT_FALSE(isProcessName("host"));
}

TEST(File, AShortReadIsAFailure) {
    const std::filesystem::path path = sandboxFolder() / "file";
    {
        const UniqueHandle file =
            fileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        uint32_t size = 0;
        ASSERT_TRUE(fileWrite(file.get(), ascii("abcdef")) && fileSeek(file.get(), 4) && fileTruncate(file.get()));
        ASSERT_TRUE(fileSize(file.get(), size));
        Bytes content(size);
        EXPECT_TRUE(fileSeek(file.get(), 0) && fileRead(file.get(), content));
        EXPECT_EQ(content, ascii("abcd"));
        EXPECT_FALSE(fileSeek(file.get(), 1) && fileRead(file.get(), content));
    }
    EXPECT_EQ(fileDeleteUtf8(path.string()), VXR_OK);
    EXPECT_EQ(fileDeleteUtf8(path.string()), VxResult{ERROR_FILE_NOT_FOUND});
}

TEST(Errors, MapSignedAndUnsignedCodesAlike) {
    EXPECT_EQ(win32ToError(E_ACCESSDENIED), VXR_ACCESS_DENIED);
    EXPECT_EQ(win32ToError(0x80070005U), VXR_ACCESS_DENIED);
    EXPECT_EQ(win32ToError(0x80070002U), VXR_FAILED);
    EXPECT_EQ(scardToError(static_cast<LONG>(0x80100068)), VXR_COMM_ERROR);
    EXPECT_EQ(scardToError(0x80100069U), VXR_CARD_REMOVED);
    EXPECT_EQ(scardToError(1167), VXR_NO_CARD);
    EXPECT_EQ(scardToError(0x80100016U), VXR_FAILED);
}

TEST(Errors, TheRawCodeStaysWithItsThread) {
    attachDriver();
    EXPECT_EQ(recordScardError(SCARD_W_RESET_CARD), VXR_COMM_ERROR);
    EXPECT_EQ(recordWin32Error(0), VXR_OK);
    setThreadLastError(LastCode::StatusWord, 0x6A82);
    std::thread([] {
        EXPECT_EQ(getThreadLastError(), 0U);
        recordWin32Error(ERROR_BUSY);
    }).join();
    EXPECT_EQ(getThreadLastError(), 0x80100068U);
}

// The slot is made by the attach and freed by the unload, which the test takes the place of: in a new process.
TEST(ThreadData, ExistsOnlyBetweenFirstNeedAndRelease) {
    if (!inNewProcess()) return;
    static int destroyed = 0;
    EXPECT_EQ(getThreadData(), nullptr);
    threadDataInit([](ThreadData& data) { destroyed += &data == getThreadData() ? 1 : 100; });
    threadDataRelease();
    SetLastError(1234);
    EXPECT_EQ(getThreadData()->threadId, GetCurrentThreadId());
    EXPECT_EQ(GetLastError(), 1234U);

    threadDataRelease();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(tlsGetThreadData(), nullptr);
    threadDataFinal();
    EXPECT_EQ(getThreadData(), nullptr);
}

}  // namespace
