// What unit tests need of the process start-up.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets up the allocator classes and enters the bootstrap vocabulary, once per process.
void testStartProcess();
// The address of a copy of n bytes at p in program memory, where the built-ins
// accept the pointers a program hands them.
int64_t testProgCopy(const void* p, size_t n);
