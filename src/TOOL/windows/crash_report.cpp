#include "TOOL/windows/crash_report.h"

#include <dbghelp.h>

#include "TOOL/base/assertion.h"
#include "TOOL/base/file.h"
#include "TOOL/base/strings.h"
#include "TOOL/windows/folders.h"
#include "TOOL/windows/free_access.h"
#include "TOOL/windows/module.h"
#include "TOOL/windows/path.h"
#include "TOOL/windows/process.h"
#include "TOOL/windows/shared_file.h"
#include "TOOL/windows/system_library.h"

namespace {

constexpr size_t kMaxReportLength = 1024;
using DumpWriter = decltype(&MiniDumpWriteDump);

constexpr UINT kFailureExitCode = static_cast<UINT>(-1);

// A dump holds the threads' stacks, and so perhaps a PIN: it is for its owner, administrators and the system alone.
constexpr char kDumpSecurity[] = "D:P(A;;GA;;;OW)(A;;GA;;;BA)(A;;GA;;;SY)";

// What had the name before is removed, never written to: it may be another user's file, or a link.
UniqueHandle createReportFile(const char* stem, const char* extension, PSECURITY_DESCRIPTOR security) {
    const VersionText version = moduleVersionText();
    PathString path;
    const bool named = getLogDir(path) && appendPath(path, stem) &&
                       (version.empty() || (path.append("_") && path.append(version))) && path.append(extension);
    if (!named) return {};
    deleteSharedFile(path);
    return openSharedFile(path,
                          {.open = SharedOpen::New, .attributes = FILE_ATTRIBUTE_TEMPORARY, .security = security});
}

UniqueHandle openAssertFile() {
    return createReportFile("kvl_assert", ".txt", nullptr);
}

UniqueHandle openDumpFile() {
    const SecurityAttributes security(kDumpSecurity);
    return security ? createReportFile("kvl", ".dmp", security.descriptor()) : UniqueHandle();
}

bool loadMiniDumpWriter(UniqueLibrary& library, DumpWriter& writer) {
    library = loadSystemLibrary(L"dbghelp.dll");
    return library && resolveExport(library.get(), "MiniDumpWriteDump", writer);
}

void writeDump(EXCEPTION_POINTERS* exception) {
    UniqueLibrary library;
    DumpWriter writer = nullptr;
    if (!loadMiniDumpWriter(library, writer)) return;
    const UniqueHandle file = openDumpFile();
    if (!file) return;
    MINIDUMP_EXCEPTION_INFORMATION information{
        .ThreadId = GetCurrentThreadId(), .ExceptionPointers = exception, .ClientPointers = FALSE};
    writer(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal, exception ? &information : nullptr,
           nullptr, nullptr);
}

// The text goes first, because writing the dump of a damaged process can itself crash.
[[gnu::format(printf, 2, 3)]] void writeReport(EXCEPTION_POINTERS* exception, const char* format, ...) {
    std::array<char, kMaxReportLength + 1> text{};
    va_list arguments;
    va_start(arguments, format);
    static_cast<void>(strVPrintf(text, format, arguments));  // a report that is cut short is still worth having
    va_end(arguments);
    if (const UniqueHandle file = openAssertFile()) static_cast<void>(fileWrite(file.get(), asBytes(text.data())));
    writeDump(exception);
}

void tellUser(const char* text) {
    MessageBoxA(nullptr, text, "Quillon Authentication Client", MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace

void kvlAssert(const char* file, int line, const char* expression) {
    writeReport(
        nullptr,
        "Core assertion failed.\n\r\nProcess: %d\r\nThread: %d\r\nFile: \"%s\"\r\nLine: %d\r\nExpression:\"%s\"\r\n",
        static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()), file, line, expression);
    if (!isInteractiveSession()) return;
    tellUser("The application has encountered an unexpected internal error and needs to closed.\n");
    exitAfterFailure();
}

void kvlExceptionFilter(EXCEPTION_POINTERS* exception, const char* function) {
    writeReport(exception, "Unexpected exception.\r\n\r\nProcess: %d\r\nThread: %d\r\nFunction: %s\r\n",
                static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()), function);
    if (isInteractiveSession()) tellUser("The application has encountered an unexpected error and needs to closed.\n");
    exitAfterFailure();
}

void exitAfterFailure() {
    ExitProcess(kFailureExitCode);
}
