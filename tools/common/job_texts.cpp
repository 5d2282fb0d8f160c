/*
 * Formats a conversion's lines and either writes them at once or keeps them as pieces until
 * put_out. Both ways end in write, which remembers the last stream in last_.
 */
#include "tools/common/job_texts.h"

#include <cstdarg>

void JobTexts::print(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // This pass only measures and uses up args, hence the copy for the second.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // One byte more for the closing zero, cut off again below.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  put(stream, text);
}

void JobTexts::put(std::FILE* stream, const std::string& text) {
  if (direct_) {
    write(stream, text);
  } else if (!held_.empty() && held_.back().stream == stream) {
    // Neighbouring texts for one stream share a piece; their order stays the same.
    held_.back().text += text;
  } else {
    held_.push_back({stream, text});
  }
}

void JobTexts::bell(std::FILE* stream) {
  put(stream, "\a");
  flush();
}

void JobTexts::flush() {
  if (direct_ && last_) std::fflush(last_);
}

void JobTexts::put_out() {
  for (const Piece& piece : held_) write(piece.stream, piece.text);
  held_.clear();
  if (last_) std::fflush(last_);
}

void JobTexts::write(std::FILE* stream, const std::string& text) {
  if (last_ && last_ != stream) std::fflush(last_);
  last_ = stream;
  std::fwrite(text.data(), 1, text.size(), stream);
}
