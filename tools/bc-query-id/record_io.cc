#include "tools/bc-query-id/record_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

void FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

OutputBuffer::OutputBuffer(OutputSink& sink, size_t capacity)
    : sink_(sink), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

void OutputBuffer::Append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    Flush();
    if (bytes.size() >= capacity_) {
      sink_.Write(bytes);
      return;
    }
  }
  buffer_.append(bytes);
}

void OutputBuffer::Flush() {
  if (buffer_.empty()) return;
  sink_.Write(buffer_);
  buffer_.clear();
}

RecordReader::RecordReader(InputSource& source,
                           std::function<void()> beforeRead, size_t blockSize)
    : source_(source), beforeRead_(std::move(beforeRead)), block_(blockSize) {}

RecordReader::Status RecordReader::ReadRecord(char separator,
                                              std::string& record) {
  record.clear();
  for (;;) {
    if (begin_ == end_) {
      if (beforeRead_) beforeRead_();
      auto [bytes, err] = source_.Read(block_.data(), block_.size());
      if (err) return {false, std::move(err)};
      if (bytes == 0) return {true, Error()};
      begin_ = 0;
      end_ = bytes;
    }
    const char* start = block_.data() + begin_;
    const size_t available = end_ - begin_;
    const void* hit = std::memchr(start, separator, available);
    if (hit != nullptr) {
      const size_t length =
          static_cast<size_t>(static_cast<const char*>(hit) - start) + 1;
      record.append(start, length);
      begin_ += length;
      return {false, Error()};
    }
    record.append(start, available);
    begin_ = end_;
  }
}

}  // namespace bc::tool
