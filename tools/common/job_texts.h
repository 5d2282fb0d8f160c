// The texts of one file's conversion: its report, warning and error lines, each bound for
// standard output or standard error, in the order they were made.
//
// Direct texts go out at once, as a run on one job prints them. Held texts wait until put_out()
// writes them: a walk that converts several files at once holds each file's lines and puts them
// out whole and in the walk's order. Either way a change of stream flushes the stream before,
// so that a terminal that shows both streams shows the lines in the order they were made.
// State: the held pieces, and the stream written last.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class JobTexts {
 public:
  explicit JobTexts(bool direct) : direct_(direct) {}

  void print(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void put(std::FILE* stream, const std::string& text);
  // The bell: byte 7 on the stream.
  void bell(std::FILE* stream);
  // Direct texts: what went out is flushed (a report line before a long conversion). Held
  // texts: nothing.
  void flush();
  // Writes the held texts in their order and flushes their streams; they are gone afterwards.
  void put_out();

 private:
  struct Piece {
    std::FILE* stream;
    std::string text;
  };
  void write(std::FILE* stream, const std::string& text);

  bool direct_;
  std::vector<Piece> held_;
  std::FILE* last_ = nullptr;
};
