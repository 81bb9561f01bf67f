// For tests of what the driver traces: runs a test in a process that traces, and reads the trace files of the test's
// sandbox, their secret items opened with the private key. The reader is written from docs/trace-format.md and shares
// no code with the writer. A file that breaks the format throws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.h"

inline const std::string kLogRegistryKey = R"(SOFTWARE\Quillon\Authentication\KVL\Log)";

struct TracedItem {
    int type = 0;
    std::string name;  // Empty for a result.
    Bytes value;       // Of a secret item, deciphered.

    bool secret() const;
    int64_t number() const;
    std::string text() const { return {value.begin(), value.end()}; }
};

struct TracedRecord {
    enum class Kind : uint8_t { Call = 3, Message, Leave };

    Kind kind{};
    std::string module;  // Of a call or a leave.
    std::string text;    // The function or the message; "?" when the file does not have it.
    int flags = 0;
    int depth = 0;  // The calls that are open around it.
    std::vector<TracedItem> items;

    // Throws when there is none of that name.
    const TracedItem& item(const std::string& name) const;
};

struct Trace {
    int64_t localStartMs = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    int checkpoints = 0;
    std::vector<TracedRecord> records;
};

// Call it before the driver is attached or loaded.
void enableTracing();

// The driver reads its log settings once, when it is attached, so a test that reads traces runs in a process of its own
// that traces from the start:
//
//     if (!runningTraced()) return;
//
// In the test's own process it switches tracing on, runs the whole test again, set-up included, in a new process that
// attaches the driver with tracing on, answers as runningAs does, and switches tracing off again: the test's own
// process stays untraced. Any fixture will do, one that attaches the driver when it is made too. Call it first in the
// test's body.
[[nodiscard]] bool runningTraced();

// Files that are still being written can be read too.
std::vector<std::filesystem::path> traceFiles();
Trace readTrace(const std::filesystem::path& file);

// The records of all the files, one file after the other.
std::vector<TracedRecord> tracedRecords();

// Fails when any trace shows the secret as it is, as wide text or as hexadecimal text; and when there is no trace.
testing::AssertionResult neverTracedInClear(const Bytes& secret);

// Whether it is part of a secret item.
bool tracedAsSecret(const Bytes& secret);
