// What unit tests need of the process start-up.
#pragma once

// Sets up the allocator classes and enters the bootstrap vocabulary, once per process.
void testStartProcess();
