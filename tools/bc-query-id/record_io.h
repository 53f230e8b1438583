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
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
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

// Where the loop's output goes. Write returns the system's error when the
// bytes could not all be written (a full disk, a reader that went away with
// SIGPIPE ignored); the loop then stops, since a line it cannot deliver must
// not pass for success.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Error Write(std::string_view bytes) = 0;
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
  // `name` goes into error texts: "write <stdout>: ...".
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view bytes) override;

 private:
  int fd_;
  std::string name_;
};

// Collects small writes and hands them to the sink in large ones. The first
// failed write is kept; after it nothing more is written.
class OutputBuffer {
 public:
  explicit OutputBuffer(OutputSink& sink, size_t capacity = 64 * 1024);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Append(std::string_view bytes) {
    // An empty view may have no storage at all, and memcpy takes none.
    if (bytes.empty()) return;
    if (bytes.size() <= capacity_ - size_) {
      std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
      size_ += bytes.size();
    } else {
      appendSlow(bytes);
    }
  }
  void Append(char byte) {
    if (size_ == capacity_) Flush();
    buffer_[size_++] = byte;
  }
  // Room for `n` bytes written straight into the buffer, then Commit(n);
  // `n` must not exceed the capacity.
  char* Reserve(size_t n) {
    if (n > capacity_ - size_) Flush();
    return buffer_.get() + size_;
  }
  void Commit(size_t n) { size_ += n; }
  void Flush();
  const Error& error() const { return error_; }

  // Runs before the buffered bytes go to the sink, so that its owner can
  // fill in bytes it reserved earlier and left for later (a batch of
  // identifiers); nothing of the buffer is written before it returns.
  void SetBeforeFlush(std::function<void()> fill) {
    beforeFlush_ = std::move(fill);
  }

 private:
  void appendSlow(std::string_view bytes);

  OutputSink& sink_;
  std::function<void()> beforeFlush_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
  Error error_;
};

// How much of a long record the reader keeps. The first `fields` field
// separators end pass-through fields, kept whole; of the rest, the query,
// only the first `queryLimit` bytes are kept and the others are skipped up
// to the record separator. Nothing is lost for a digest mode that never
// looks further.
struct KeepPolicy {
  char fieldSep = '\t';
  uint64_t fields = 0;
  size_t queryLimit = SIZE_MAX;
  // At most this many bytes of one record are kept, fields and query
  // together; a record that needs more is skipped to its separator.
  size_t recordLimit = SIZE_MAX;
};

// Why a record was skipped instead of handed out.
enum class Skipped : uint8_t {
  None,
  TooLong,      // it needed more than KeepPolicy::recordLimit bytes
  OutOfMemory,  // the memory to gather it could not be had
};

// Splits the input into records ended by a separator byte. A record that
// lies within one block is handed out where it lies, without a copy; one
// that spans blocks is gathered, as far as the policy keeps it, in a buffer
// reused from record to record.
class RecordReader {
 public:
  // `beforeRead` runs before every read of the source, which may block, and
  // before the reader reuses the memory of a record it handed out: until it
  // runs, every record handed out since its last run stays where it was,
  // with the bytes its reader left there.
  RecordReader(InputSource& source, std::function<void()> beforeRead,
               KeepPolicy policy = {}, size_t blockSize = 64 * 1024);

  struct Status {
    bool atEnd = false;  // the input ended; `record` still holds what came
    Error err;           // a failed read; `record` must not be used
    // The record was read to its separator but not kept; `record` is
    // empty. `fieldsFound` tells how many pass-through fields it had (at
    // most KeepPolicy::fields), so that a record that lacks some can still
    // be reported as such.
    Skipped skipped = Skipped::None;
    uint64_t fieldsFound = 0;
  };
  // Sets `record` to the next record without its separator (its kept part);
  // the bytes stay valid, and may be rewritten, until the next call.
  Status ReadRecord(char separator, std::span<char>& record);

 private:
  void keep(const char* bytes, size_t n);
  void append(const char* bytes, size_t n);
  Status gathered(bool atEnd, std::span<char>& record);

  InputSource& source_;
  std::function<void()> beforeRead_;
  KeepPolicy policy_;
  // Left uninitialised: only the bytes read are ever looked at, and a
  // short input then touches one page of it instead of all sixteen.
  std::unique_ptr<char[]> block_;
  size_t blockSize_;
  size_t begin_ = 0;                 // first unread byte of block_
  size_t end_ = 0;                   // end of the valid bytes of block_
  std::vector<char> gathered_;       // a record that spans blocks
  uint64_t fieldsLeft_ = 0;          // pass-through fields still open in it
  size_t queryKept_ = 0;             // query bytes kept of it
  Skipped skipped_ = Skipped::None;  // it is being read past, not kept
};

}  // namespace bc::tool
