// For tests that call into src/ directly: runs what Windows runs when it loads the DLL.
#pragma once

#include <gtest/gtest.h>

// Runs the attach chain, once in the process. Call it when the test's registry values and patches are in place.
void attachDriver();

// Runs the detach chain, as an unload does.
void detachDriver();

// The fixture of tests that need no registry values before the attach.
class AttachedTest : public testing::Test {
protected:
    AttachedTest() { attachDriver(); }
};
