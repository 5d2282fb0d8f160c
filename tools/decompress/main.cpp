// unsqz4: the decompression program. Its command line comes with the decompression engine.
#include <cstdio>

int main() {
  std::fputs("UNSQZ4: decompression is not available in this build\n", stdout);
  return 0;
}
