// Other processes in a test's sandbox.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TOOL/base/win32.h"

struct ProcessResult {
    DWORD exitCode;
    std::string output;  // Standard output and standard error together.
};

// A running program. One that is still running when this object dies is ended.
class ChildProcess : Pinned {
public:
    explicit ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments = {});
    ~ChildProcess();

    DWORD id() const { return GetProcessId(process_.get()); }

    // Throws when the program does not end in time.
    ProcessResult wait(DWORD timeoutMs = 45000);

private:
    std::filesystem::path outputFile_;
    UniqueHandle process_;
};

inline ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments = {}) {
    return ChildProcess(program, arguments).wait();
}

// Makes the rest of a test run in a process of another file name:
//
//     if (!runningAs("lsass.exe")) return;
//
// In the test's own process this runs the whole test again, set-up included, in a copy of the program that has that
// name, fails if that run fails, and answers false. In the copy it answers true.
[[nodiscard]] bool runningAs(const std::string& fileName);

// Makes the rest of a test run in a new process of this program, for a test that needs what a process does only once:
// read the settings of the log or of the event log at the attach, bind a system function at its first use.
//
//     if (!inNewProcess()) return;
//
// In the test's own process this runs the whole test again, set-up included, fails if that run fails, and answers
// false. In the new process it answers true, and so it does in a copy that `runningAs` started, which is a new process
// too: a test that needs both asks `runningAs` first.
[[nodiscard]] bool inNewProcess();
