// The unsqz4 program: its usage screens and the dispatch of each source to the decompression
// procedure of the chosen output.
#pragma once

int unsqz4_main(int argc, char** argv);
