// Process entry.
#include "driver/driver.h"

int main(int argc, char** argv) { aMainEntry(argc, argv); }
