// Assertions guard against our own mistakes. Nothing that comes from outside the library may reach one.
#pragma once

// Leaves a dump and a text file. Ends the process where a user can see that happen, and returns elsewhere.
void kvlAssert(const char* file, int line, const char* expression);

// Yields the condition, because the handler may return and the operation must then stop:
//     if (!KVL_CHECK(node != nullptr, "pNode")) return;
#define KVL_CHECK(condition, text) ((condition) ? true : (kvlAssert(__FILE_NAME__, __LINE__, text), false))
