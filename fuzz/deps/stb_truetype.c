/* stb_truetype compiled from the Debian header (libstb-dev) with the fuzz
 * build's instrumentation, so that the fuzzers see coverage inside it and the
 * sanitizers check its reads. Linked into the fuzz targets only; the client
 * and the tests use the system library. */
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
