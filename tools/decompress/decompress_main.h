// The unsqz4 program: its usage screens and the dispatch of each source to the decompression
// procedure of the chosen output.
// State: the output code of one run.
#pragma once

int unsqz4_main(int argc, char** argv);
