/*
 * Passes the command line to unsqz4_main, whose result becomes the exit code.
 */
#include "tools/decompress/decompress_main.h"

int main(int argc, char** argv) {
  return unsqz4_main(argc, argv);
}
