// Start-up, the frame loop and the exit handler. Main thread only.
#pragma once

int main_run(int argc, char** argv);
