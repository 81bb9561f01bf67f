/*
 * Provokes failed assertions and guarded exceptions, then reads back what the crash reporter left:
 * a text file, a dump file and the text of a message box. The dump writer is replaced through
 * FakeExports and MessageBoxA through an import patch, and both replacements write plain files.
 * Where the process is expected to end, the call runs in a death test's child and the parent reads
 * the files; where it goes on, the same process reads them.
 */
#include <gmock/gmock.h>

#include "TOOL/base/assertion.h"
#include "TOOL/windows/fake_windows.h"
#include "generated/version.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "windows/exception_guard.h"
#include "windows/module.h"
#include "windows/pkcs_thread.h"

#include <dbghelp.h>

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::ExitedWithCode;
using testing::HasSubstr;

// Wine's own writer is not reliable on the running process. This one notes what it was asked for.
BOOL WINAPI writeFakeDump(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE, MINIDUMP_EXCEPTION_INFORMATION* exception, void*,
                          void*) {
    // A null exception pointer marks the dump of an assertion. An access violation, 0xC0000005, is
    // noted in decimal as "exception 3221225477".
    const std::string text =
        exception ? "exception " + std::to_string(exception->ExceptionPointers->ExceptionRecord->ExceptionCode)
                  : "dump";
    DWORD written = 0;
    return WriteFile(file, text.data(), text.size(), &written, nullptr);
}

int WINAPI noteMessageBox(HWND, const char* text, const char* caption, UINT) {
    // The box is noted in a file because it may be shown in a death test's child, whose memory the
    // test cannot read. If the file is missing, no box was shown.
    writeBytes(sandboxFolder() / "box", ascii(std::string(caption) + ": " + text));
    return IDOK;
}

uint32_t readBadAddress() {
    // Address 8 lies in the first page, which Windows keeps unmapped, so the read raises an access
    // violation. Volatile keeps the compiler from working out the address and dropping the read.
    volatile uintptr_t address = 8;
    return *std::bit_cast<volatile uint32_t*>(uintptr_t{address});
}

// The report goes to the temporary folder that the process took at its attach. A death test looks for it after a child
// process of its own; the other tests that look for it run in a new process.
class CrashReport : public AttachedTest {
protected:
    CrashReport() { exports.set("MiniDumpWriteDump", writeFakeDump); }

    const fs::path logFolder = sandboxFolder() / "Vexor.log";
    const fs::path textFile = logFolder / ("kvl_assert_" + std::string(moduleVersionText()) + ".txt");
    const fs::path dumpFile = logFolder / ("kvl_" + std::string(moduleVersionText()) + ".dmp");
    const fs::path box = sandboxFolder() / "box";
    FakeExports exports;
    ImportPatch messageBox{"MessageBoxA", noteMessageBox};
};

TEST_F(CrashReport, FilesAreNamedAfterTheVersionResource) {
    const ModuleVersion built{QUILLON_VERSION_NUMBERS};
    EXPECT_EQ(moduleVersionText().view(), std::to_string(built.major) + "." + std::to_string(built.minor) + "." +
                                              std::to_string(built.build) + "." + std::to_string(built.revision));
}

TEST_F(CrashReport, AssertionLeavesItsFilesAndEndsAnInteractiveProcess) {
    // No session is faked here, so the process counts as interactive, and kvlAssert shows its box
    // before it ends the process.
    EXPECT_EXIT(kvlAssert("list.cpp", 12, "pNode"), ExitedWithCode(-1), "");
    EXPECT_THAT(readText(textFile), HasSubstr("File: \"list.cpp\"\r\nLine: 12\r\n"));
    EXPECT_EQ(readText(dumpFile), "dump");
    EXPECT_THAT(readText(box),
                HasSubstr("Quillon Authentication Client: The application has encountered an unexpected internal"));
}

TEST_F(CrashReport, AssertionInAServiceReturnsAndReplacesTheEarlierReport) {
    if (!inNewProcess()) return;
    const auto session = runInSession<0>();
    // The expression's 2000 characters overrun the report, which is cut at 1024 bytes. The last
    // report is shorter, so comparing it exactly also shows that nothing of this one is left
    // behind it.
    kvlAssert("first.cpp", 1, std::string(2000, 'x').c_str());
    EXPECT_EQ(fs::file_size(textFile), 1024U);

    // In a service a failed check yields false and the caller goes on. Its report is replaced by
    // that of the next line.
    EXPECT_FALSE(KVL_CHECK(false, "second"));
    kvlAssert("a.cpp", 7, "a<b");
    EXPECT_EQ(readText(textFile), "Core assertion failed.\n\r\nProcess: " + std::to_string(GetCurrentProcessId()) +
                                      "\r\nThread: " + std::to_string(GetCurrentThreadId()) +
                                      "\r\nFile: \"a.cpp\"\r\nLine: 7\r\nExpression:\"a<b\"\r\n");
    EXPECT_EQ(readText(dumpFile), "dump");
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(CrashReport, AssertionOnTheLogonScreenShowsNothingAndNeedsNoDumpWriter) {
    if (!runningAs("LogonUI.exe")) return;
    // With the export missing there is no dump, but the text report must still be written.
    exports.hide("MiniDumpWriteDump");
    kvlAssert("a.cpp", 1, "x");
    EXPECT_TRUE(fs::exists(textFile));
    EXPECT_FALSE(fs::exists(dumpFile));
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(CrashReport, PlantedLinksAreNotWrittenThrough) {
    if (!inNewProcess()) return;
    const auto session = runInSession<0>();
    const fs::path victim = sandboxFolder() / "victim";
    writeBytes(victim, ascii("precious"));
    fs::create_directories(logFolder);
    // Both report names now lead to the victim's data. Opening and truncating them in place would
    // destroy it; the victim's old text and the fresh dump below show that the names were given
    // new files instead.
    for (const fs::path& link : {textFile, dumpFile})
        ASSERT_TRUE(CreateHardLinkW(link.c_str(), victim.c_str(), nullptr));

    kvlAssert("a.cpp", 1, "x");
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_EQ(readText(dumpFile), "dump");
}

TEST_F(CrashReport, TakingTheTokenLayerLockTwiceIsAnAssertion) {
    if (!inNewProcess()) return;
    const auto session = runInSession<0>();
    // Each round has to release the lock as its scope ends. A lock still held would make the
    // second round assert and leave a text file.
    for (int round = 0; round < 2; ++round) const PkcsLockScope lock;
    EXPECT_FALSE(fs::exists(textFile));

    pkcsLock();
    // The second take by the same thread is what asserts. Session 0 lets the process outlive the
    // assertion, so its report can be read right here.
    pkcsLock();
    EXPECT_THAT(readText(textFile), HasSubstr("pkcsLockThreadId==0"));
}

TEST_F(CrashReport, GuardEndsEvenAServiceAfterAnException) {
    const auto session = runInSession<0>();
    // The value has only to come back unchanged: without an exception the guard hands on the
    // function's own result.
    const uint32_t answer = 0x8010006B;
    EXPECT_EQ(guardEntry("CardReadFile", [&] { return answer; }), answer);

    // A failed assertion returns in session 0, but an exception ends the process there too, though
    // without a box.
    EXPECT_EXIT(guardEntry("CardSignData", [] { return readBadAddress(); }), ExitedWithCode(-1), "");
    // The process and thread are those of the death test's child, so their ids can only be matched
    // as digits.
    EXPECT_THAT(readText(textFile), ContainsRegex("^Unexpected exception\\.\r\n\r\nProcess: \\d+\r\nThread: \\d+\r\n"
                                                  "Function: CardSignData\r\n$"));
    EXPECT_EQ(readText(dumpFile), "exception " + std::to_string(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(CrashReport, GuardTellsAnInteractiveUser) {
    EXPECT_EXIT(guardEntry("CardSignData", readBadAddress), ExitedWithCode(-1), "");
    EXPECT_THAT(readText(box), HasSubstr("an unexpected error and needs"));
}

}  // namespace
