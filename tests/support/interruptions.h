// Where a test cuts a run of card commands short: at the nth command, before the card ran it or after, with its answer
// lost.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Interruption {
    size_t nth;
    bool afterExecution;
};

// Both kinds at each command from the first to `last`.
std::vector<Interruption> eachCommandUpTo(size_t last);

// "12_commandLost", "12_answerLost".
std::string interruptionName(const testing::TestParamInfo<Interruption>& info);
