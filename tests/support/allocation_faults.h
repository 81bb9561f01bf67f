// Fails one allocation of the loaded DLL on purpose, and keeps count of the blocks that it holds, for as long as an
// AllocationFaults lives. It replaces every allocator that the DLL imports, so that one count runs through them all:
// the heap's, the C runtime's (through which OpenSSL and the C++ runtime inside the DLL allocate) and the system's.
//
//     AllocationFaults faults;
//     faults.failNth(5);                 // the fifth allocation from now fails, and only that one
//     runScenario();
//     if (!faults.failed()) ...          // the scenario needed fewer than five
//     EXPECT_EQ(faults.blocksInUse(), before);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "TOOL/base/win32.h"

class AllocationFaults : Pinned {
public:
    // For the DLL that the tests load; it is loaded here when it was not yet.
    AllocationFaults();
    explicit AllocationFaults(HMODULE module);
    ~AllocationFaults();

    // Counts allocations from now on, and fails the nth of them (1 is the next one); 0 fails none.
    void failNth(size_t nth);
    // Whether the allocation chosen by failNth has been reached, and so has failed.
    bool failed() const;
    // The allocations since failNth, the failed one included.
    size_t allocations() const;
    // The blocks that the DLL allocated while patched and has not freed yet.
    size_t blocksInUse() const;

    // The allocators that the module imports, and that are therefore replaced.
    const std::vector<std::string>& allocators() const { return allocators_; }

private:
    std::vector<std::pair<void**, void*>> slots_;  // each replaced import, with what it held
    std::vector<std::string> allocators_;
};
