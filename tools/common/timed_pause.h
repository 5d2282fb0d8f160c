// Waits until the time is up or a key has been pressed; returns 1. Without a terminal on
// standard input, or at its end of file, it returns at once.
// State: none.
#pragma once

int timed_pause(int seconds);
