/*
 * Logs the start-up line and returns 0, ignoring both arguments.
 */
#include "main.h"

#include "log.h"

int main_run(int argc, char** argv) {
    (void)argc;
    (void)argv;
    LOG_INFO("Tessarock starting");
    return 0;
}
