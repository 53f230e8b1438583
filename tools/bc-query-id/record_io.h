// Byte streams of the record loop.
//
// The loop reads standard input in large blocks and buffers standard output,
// yet behaves exactly like a program that writes every piece of a line with
// its own unbuffered write: the output buffer is flushed before any read of
// the input that may block, before anything is written to standard error,
// and at exit. A program that sends one record and waits for its line thus
// gets the line before the tool blocks for the next record, and when both
// streams go to one file the bytes appear in the same order.
//
// None of these types is safe to share between threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace bc::tool {

// Where the loop's input comes from. Read fills up to `capacity` bytes and
// returns how many it filled; 0 bytes and no error is the end of the input.
class InputSource {
 public:
  struct ReadResult {
    size_t bytes = 0;
    Error err;
  };
  virtual ~InputSource() = default;
  virtual ReadResult Read(char* buffer, size_t capacity) = 0;
};

// Where the loop's output goes. Write errors are ignored, as they are for
// any filter whose reader went away; SIGPIPE ends the process first anyway.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

class FdSource final : public InputSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ReadResult Read(char* buffer, size_t capacity) override;

 private:
  int fd_;
};

class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects small writes and hands them to the sink in large ones.
class OutputBuffer {
 public:
  explicit OutputBuffer(OutputSink& sink, size_t capacity = 64 * 1024);
  ~OutputBuffer() { Flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Append(std::string_view bytes);
  void Append(char byte) {
    if (buffer_.size() == capacity_) Flush();
    buffer_.push_back(byte);
  }
  void Flush();

 private:
  OutputSink& sink_;
  size_t capacity_;
  std::string buffer_;
};

// Splits the input into records ended by a separator byte. Records have no
// length limit; the block buffer only sets the size of each read.
class RecordReader {
 public:
  // `beforeRead` runs before every read of the source, which may block.
  RecordReader(InputSource& source, std::function<void()> beforeRead,
               size_t blockSize = 64 * 1024);

  struct Status {
    bool atEnd = false;  // the input ended; `record` still holds what came
    Error err;           // a failed read; `record` must not be used
  };
  // Replaces `record` with the bytes up to and including the next separator,
  // or up to the end of the input.
  Status ReadRecord(char separator, std::string& record);

 private:
  InputSource& source_;
  std::function<void()> beforeRead_;
  std::vector<char> block_;
  size_t begin_ = 0;  // first unread byte of block_
  size_t end_ = 0;    // end of the valid bytes of block_
};

}  // namespace bc::tool
