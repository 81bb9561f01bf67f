#include "support/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>

#include "support/files.h"
#include "support/sandbox.h"
#include "support/win32_error.h"

namespace fs = std::filesystem;

namespace {

constexpr char kCopyVariable[] = "QUILLON_TEST_COPY";

// Backslashes are special only in front of a quotation mark.
std::string quoteArgument(const std::string& argument) {
    std::string text = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '"') text.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        text += c;
    }
    return text.append(backslashes, '\\') + '"';
}

fs::path newOutputFile() {
    static std::atomic<int> count;
    return sandboxFolder() / ("output-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
}

fs::path ownProgram() {
    wchar_t path[MAX_PATH];
    requireSuccess(GetModuleFileNameW(nullptr, path, MAX_PATH), "GetModuleFileName");
    return path;
}

bool inTestCopy() {
    return GetEnvironmentVariableA(kCopyVariable, nullptr, 0) != 0;
}

std::optional<std::string> environmentVariable(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    return value;
}

// What the child of a test inherits for the time of its start: the mark of a copy, and none of GoogleTest's variables
// that give a run a shard of the tests or a report file, which would leave the child's one test to another shard or
// write over this process's report.
class ChildEnvironment : Pinned {
public:
    ChildEnvironment() {
        for (const char* name : kHidden) {
            kept_.emplace_back(name, environmentVariable(name));
            SetEnvironmentVariableA(name, nullptr);
        }
        SetEnvironmentVariableA(kCopyVariable, "1");
    }
    ~ChildEnvironment() {
        SetEnvironmentVariableA(kCopyVariable, nullptr);
        for (const auto& [name, value] : kept_) SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
    }

private:
    static constexpr const char* kHidden[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE",
                                              "GTEST_OUTPUT"};
    std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

constexpr char kSweptLine[] = "[  SWEPT   ]";

// Runs the current test alone in `program`, and fails the test when that run fails.
void runCurrentTestIn(const fs::path& program) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    ChildProcess child = [&] {
        const ChildEnvironment environment;
        return ChildProcess(program, {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    }();
    const ProcessResult result = child.wait();
    // What a sweep took and failed is told in the output of the process that ran it.
    for (size_t at = result.output.find(kSweptLine); at != std::string::npos;
         at = result.output.find(kSweptLine, at + 1)) {
        if (at != 0 && result.output[at - 1] != '\n') continue;
        const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
        std::cout << line.substr(0, line.find('\r')) << "\n";
    }
    if (result.exitCode != 0 || result.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        ADD_FAILURE() << "In " << program.filename().string() << " (exit code " << result.exitCode << "):\n"
                      << result.output;
    }
}

}  // namespace

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments)
    : outputFile_(newOutputFile()) {
    SECURITY_ATTRIBUTES inherited = {.nLength = sizeof inherited, .bInheritHandle = TRUE};
    const UniqueHandle output = fileHandle(CreateFileW(outputFile_.c_str(), GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       &inherited, CREATE_ALWAYS, 0, nullptr));
    requireSuccess(output.get() != nullptr, "creating the output file");

    std::string commandLine = quoteArgument(program.string());
    for (const std::string& argument : arguments) commandLine += " " + quoteArgument(argument);

    STARTUPINFOA startup = {
        .cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES, .hStdOutput = output.get(), .hStdError = output.get()};
    PROCESS_INFORMATION started;
    // On a busy machine Wine now and then fails to start a process with ERROR_INTERNAL_ERROR, which a second try
    // does not meet; every other failure is the test's.
    bool created = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(100);
        created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                 nullptr, &startup, &started) != 0;
        if (created || GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    requireSuccess(created, commandLine.c_str());
    CloseHandle(started.hThread);
    process_ = UniqueHandle(started.hProcess);
}

ChildProcess::~ChildProcess() {
    if (TerminateProcess(process_.get(), ERROR_PROCESS_ABORTED)) WaitForSingleObject(process_.get(), INFINITE);
}

ProcessResult ChildProcess::wait(DWORD timeoutMs) {
    const bool ended = WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
    ProcessResult result = {.output = readText(outputFile_)};
    if (!ended) throw std::runtime_error("the child process did not end; it wrote:\n" + result.output);
    requireSuccess(GetExitCodeProcess(process_.get(), &result.exitCode), "GetExitCodeProcess");
    return result;
}

bool runningAs(const std::string& fileName) {
    if (inTestCopy()) return ownProgram().filename() == fileName;

    const fs::path copy = sandboxFolder() / fileName;
    requireSuccess(CopyFileW(ownProgram().c_str(), copy.c_str(), FALSE), "copying the test program");
    runCurrentTestIn(copy);
    return false;
}

bool inNewProcess() {
    if (inTestCopy()) return true;
    runCurrentTestIn(ownProgram());
    return false;
}
