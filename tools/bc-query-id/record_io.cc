/*
 * Moves bytes between file descriptors and the record loop: input is read in blocks and cut at a
 * separator byte, output is gathered and written in large pieces. A record that lies inside the
 * current block and within the limit is handed out in place; others pass through keep and append,
 * which apply the policy, and gathered, which reports the outcome. The beforeRead callback runs
 * before the memory of earlier records is reused, so work pending on them must be finished there.
 * On the output side the first error sticks and later bytes are dropped.
 */
#include "tools/bc-query-id/record_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/base/errno_text.h"

namespace bc::tool {

InputSource::ReadResult FdSource::Read(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return {static_cast<size_t>(n), Error()};
    if (errno == EINTR) continue;
    return {0, Error("read <stdin>: " + errnoText(errno))};
  }
}

Error FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("write " + name_ + ": " + errnoText(errno));
    // Without this the loop would spin forever on a descriptor that takes nothing, since bytes
    // would never shrink.
    if (n == 0) return Error("write " + name_ + ": nothing written");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

OutputBuffer::OutputBuffer(OutputSink& sink, size_t capacity)
    : sink_(sink),
      capacity_(std::max<size_t>(capacity, 64)),
      buffer_(new char[capacity_]) {}

void OutputBuffer::appendSlow(std::string_view bytes) {
  // Older bytes must reach the sink before a large piece that bypasses the buffer, or the output
  // would change order.
  Flush();
  if (bytes.size() >= capacity_) {
    if (!error_) error_ = sink_.Write(bytes);
    return;
  }
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  size_ = bytes.size();
}

void OutputBuffer::Flush() {
  if (size_ == 0) return;
  if (beforeFlush_) beforeFlush_();
  if (!error_) error_ = sink_.Write(std::string_view(buffer_.get(), size_));
  // Emptied even after an error, so that appends still find room while their bytes are being
  // dropped.
  size_ = 0;
}

// A block size of 0 is raised to 1, because a read of 0 bytes would pass for the end of the input.
RecordReader::RecordReader(InputSource& source,
                           std::function<void()> beforeRead, KeepPolicy policy,
                           size_t blockSize)
    : source_(source),
      beforeRead_(std::move(beforeRead)),
      policy_(policy),
      block_(new char[std::max<size_t>(blockSize, 1)]),
      blockSize_(std::max<size_t>(blockSize, 1)) {}

RecordReader::Status RecordReader::ReadRecord(char separator,
                                              std::span<char>& record) {
  char* const block = block_.get();
  const void* hit = nullptr;
  if (begin_ < end_) {
    hit = std::memchr(block + begin_, separator, end_ - begin_);
    const size_t stop =
        hit == nullptr
            ? end_
            : static_cast<size_t>(static_cast<const char*>(hit) - block);
    if (hit != nullptr && stop - begin_ <= policy_.recordLimit) {
      record = std::span<char>(block + begin_, stop - begin_);
      begin_ = stop + 1;
      return {};
    }
  }

  // The record runs past this block, or is over the limit, and the gathered
  // buffer is about to be reused: the owner of the records handed out so far
  // is told first. A buffer that an earlier, huge record grew is given back
  // then.
  if (beforeRead_) beforeRead_();
  constexpr size_t kKeepCapacity = size_t{4} << 20;
  if (gathered_.capacity() > kKeepCapacity) std::vector<char>().swap(gathered_);
  gathered_.clear();
  fieldsLeft_ = policy_.fields;
  queryKept_ = 0;
  skipped_ = Skipped::None;
  // A record over the limit may still fit once its query is cut: with no fields, recordLimit 100
  // and queryLimit 50, a 300-byte record is handed out as 50 bytes, not skipped.
  if (hit != nullptr) {
    const size_t stop =
        static_cast<size_t>(static_cast<const char*>(hit) - block);
    keep(block + begin_, stop - begin_);
    begin_ = stop + 1;
    return gathered(false, record);
  }
  keep(block + begin_, end_ - begin_);
  // The block is used up before it is overwritten, so a call after an error or the end starts with
  // a fresh read.
  begin_ = end_ = 0;
  for (;;) {
    if (beforeRead_) beforeRead_();
    auto [bytes, err] = source_.Read(block, blockSize_);
    if (err) {
      Status status;
      status.err = std::move(err);
      return status;
    }
    if (bytes == 0) return gathered(true, record);
    void* next = std::memchr(block, separator, bytes);
    if (next != nullptr) {
      const size_t stop = static_cast<size_t>(static_cast<char*>(next) - block);
      keep(block, stop);
      begin_ = stop + 1;
      end_ = bytes;
      return gathered(false, record);
    }
    keep(block, bytes);
  }
}

RecordReader::Status RecordReader::gathered(bool atEnd,
                                            std::span<char>& record) {
  Status status;
  status.atEnd = atEnd;
  status.skipped = skipped_;
  status.fieldsFound = policy_.fields - fieldsLeft_;
  record = skipped_ == Skipped::None ? std::span<char>(gathered_)
                                     : std::span<char>();
  return status;
}

void RecordReader::keep(const char* bytes, size_t n) {
  if (n == 0) return;
  // A field may span blocks: with one field, "ab" leaves fieldsLeft_ at 1, then "c\tsel" completes
  // it with "c\t" and only "sel" counts as query.
  while (n > 0 && fieldsLeft_ > 0) {
    const void* hit = std::memchr(bytes, policy_.fieldSep, n);
    const size_t take =
        hit == nullptr
            ? n
            : static_cast<size_t>(static_cast<const char*>(hit) - bytes) + 1;
    append(bytes, take);
    if (hit == nullptr) return;
    bytes += take;
    n -= take;
    --fieldsLeft_;
  }
  const size_t take = std::min(n, policy_.queryLimit - queryKept_);
  append(bytes, take);
  queryKept_ += take;
}

// Past the limit, or once memory ran out, the record's bytes are only
// counted through (keep still finds its field separators) and what was
// gathered of it goes back at once.
void RecordReader::append(const char* bytes, size_t n) {
  if (skipped_ != Skipped::None || n == 0) return;
  // With a limit of 10 and 8 bytes gathered the room is 2, so 3 more bytes make the record too
  // long.
  if (n >
      policy_.recordLimit - std::min(policy_.recordLimit, gathered_.size())) {
    skipped_ = Skipped::TooLong;
  } else {
    try {
      gathered_.insert(gathered_.end(), bytes, bytes + n);
      return;
    } catch (const std::bad_alloc&) {
      skipped_ = Skipped::OutOfMemory;
    }
  }
  std::vector<char>().swap(gathered_);
}

}  // namespace bc::tool
