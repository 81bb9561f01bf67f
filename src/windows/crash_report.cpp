#include "windows/crash_report.h"

#include <dbghelp.h>

#include "TOOL/base/assertion.h"
#include "TOOL/base/file.h"
#include "TOOL/base/strings.h"
#include "windows/folders.h"
#include "windows/module.h"
#include "windows/object_security.h"
#include "windows/path.h"
#include "windows/process.h"
#include "windows/shared_file.h"
#include "windows/system_library.h"

namespace {

constexpr size_t kMaxReportLength = 1024;
using DumpWriter = decltype(&MiniDumpWriteDump);

constexpr UINT kFailureExitCode = static_cast<UINT>(-1);

// What had the name before is removed, never written to: it may be another user's file, or a link. A dump holds the
// threads' stacks, and so perhaps a PIN, and the log folder is open to everyone: both files are for the process's own
// user, the administrators and the system alone. They are made as the process, so that no client whom the crashing
// thread impersonated may read them.
UniqueHandle createReportFile(const char* stem, const char* extension) {
    const VersionText version = moduleVersionText();
    PathString path;
    const bool named = getLogDir(path) && appendPath(path, stem) &&
                       (version.empty() || (path.append("_") && path.append(version))) && path.append(extension);
    if (!named) return {};
    const ProcessIdentityScope asProcess;
    const SecurityAttributes security = makePrivateSd();
    if (!security) return {};
    deleteSharedFile(path);
    return openSharedFile(
        path, {.open = SharedOpen::New, .attributes = FILE_ATTRIBUTE_TEMPORARY, .security = security.descriptor()});
}

UniqueHandle openAssertFile() {
    return createReportFile("kvl_assert", ".txt");
}

UniqueHandle openDumpFile() {
    return createReportFile("kvl", ".dmp");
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
