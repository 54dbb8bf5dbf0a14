// Process entry point; everything else lives in the core library so that tests,
// benchmarks and tools can link it.
#include "app/main.h"

int main(int argc, char** argv) { return main_run(argc, argv); }
