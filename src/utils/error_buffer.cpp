/*
 * Reads a descriptor in chunks and keeps only the beginning and the end of what came. Each chunk
 * goes through append, which fills the head first and then writes into a ring that overwrites its
 * oldest bytes and counts them. moveInto joins the head, the line with that count and the unrolled
 * ring, and leaves the buffer empty for further use.
 */
#include "utils/error_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "utils/task_texts.h"

namespace unfurl {

std::string standardErrorLeftOutLine(std::uint64_t count) {
  return "\n" +
         taskText("StandardErrorLeftOut", "[unfurl: %@ bytes of standard error left out here]", {std::to_string(count)}) +
         "\n";
}

ssize_t ErrorBuffer::readFrom(int fd) {
  const ssize_t count = ::read(fd, buffer_.data(), buffer_.size());
  if (count > 0) append(buffer_.data(), static_cast<std::size_t>(count));
  return count;
}

void ErrorBuffer::moveInto(std::string& out) {
  out += head_;
  if (leftOut_ > 0) out += standardErrorLeftOutLine(leftOut_);
  if (tailSize_ > 0) {
    const std::size_t first = std::min(tailSize_, tail_.size() - tailStart_);
    out.append(tail_.data() + tailStart_, first);
    out.append(tail_.data(), tailSize_ - first);
  }
  head_.clear();
  tail_.clear();
  tailStart_ = tailSize_ = 0;
  leftOut_ = 0;
}

void ErrorBuffer::append(const char* data, std::size_t size) {
  // The head never grows past its limit, so this subtraction cannot wrap; once the head is full it
  // gives 0 and everything goes to the ring.
  const std::size_t toHead = std::min(size, kStandardErrorHeadBytes - head_.size());
  if (toHead > 0) {
    if (head_.empty()) head_.reserve(std::min(kStandardErrorHeadBytes, std::max<std::size_t>(size, 4096)));
    head_.append(data, toHead);
    data += toHead;
    size -= toHead;
  }
  if (size == 0) return;
  // The ring is allocated only when the head has overflowed, and from here on its size is not
  // zero, as the modulo below needs.
  if (tail_.empty()) tail_.resize(kStandardErrorTailBytes);
  if (size >= tail_.size()) {
    // The whole ring is replaced by the newest bytes.
    leftOut_ += tailSize_ + (size - tail_.size());
    data += size - tail_.size();
    size = tail_.size();
    tailStart_ = 0;
    tailSize_ = 0;
  }
  // The oldest bytes that must give way: in a ring of 10 holding 8, 5 new bytes push out 3, so the
  // start moves on by 3 and 5 old bytes stay.
  const std::size_t overflow = tailSize_ + size > tail_.size() ? tailSize_ + size - tail_.size() : 0;
  leftOut_ += overflow;
  tailStart_ = (tailStart_ + overflow) % tail_.size();
  tailSize_ -= overflow;
  std::size_t end = (tailStart_ + tailSize_) % tail_.size();
  const std::size_t first = std::min(size, tail_.size() - end);
  std::memcpy(tail_.data() + end, data, first);
  std::memcpy(tail_.data(), data + first, size - first);
  tailSize_ += size;
}

std::string readKeepingEnds(int fd) {
  ErrorBuffer bytes;
  for (;;) {
    const ssize_t count = bytes.readFrom(fd);
    // errno is still that of the read, as readFrom calls append only when bytes came.
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  std::string text;
  bytes.moveInto(text);
  return text;
}

}  // namespace unfurl
