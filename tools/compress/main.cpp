/*
 * Hands the command line to sqz4_main and returns its result as the exit code.
 */
#include "tools/compress/compress_main.h"

int main(int argc, char** argv) {
  return sqz4_main(argc, argv);
}
