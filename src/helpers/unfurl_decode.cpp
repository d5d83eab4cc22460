// unfurl-decode: runs a fast decoder of gzip or bzip2 data as strictly as
// the classic tool.
//
//   unfurl-decode FORMAT PROGRAM [ARGUMENT...] < FILE
//
// FORMAT is the classic tool, "gzip" or "bzip2"; PROGRAM and its arguments
// the decoder to run (igzip, pigz, lbzip2, pbzip2 ... taking -d, -c as the
// classic tool does); standard input is the compressed file, standard
// output the decoded data. Under tar -I, tar appends -d.
//
// The fast decoders stop at the end of the last member (bzip2: stream) and
// exit 0 without a word when other bytes follow, where gzip and bzip2 say
// so. Finding where the last member ends takes decoding it, so each check
// here looks only at the file's end, and whatever it cannot vouch for goes
// to the classic tool, whose verdict counts:
//
//   - bzip2: a stream ends with a 48-bit marker and the 32-bit CRC of the
//     stream, padded to a whole byte. When the file's last 11 bytes hold
//     that marker so that the CRC ends in the last byte, PROGRAM decodes
//     it; otherwise bzip2 itself does (and fails, or warns, as it does on
//     trailing bytes).
//   - gzip: a member ends with the CRC and the length (modulo 2^32) of its
//     data. PROGRAM decodes while its output is counted on the way through;
//     when the file's last 4 bytes equal that count, they are the length
//     field of the member that holds all the data (as in a file gzip, pigz
//     or igzip wrote), so nothing follows it. Otherwise (several members,
//     zeros after the end, or other bytes) `gzip -t` reads the file again
//     and decides.
//
// A small gzip file (the one-file archive a download often is) is decoded
// here with zlib instead: starting the decoder would take longer than
// decoding it. Only a file that is exactly one member, whose CRC and length
// zlib checks, is answered here; anything else (several members, bytes
// after the end, a fault, data that decodes to more than a few MiB) goes
// the way above, from the start.
//
// Random trailing bytes pass either check with a chance of 2^-32 (gzip) or
// 2^-45 (bzip2). A tail that repeats the file's own last bytes passes too:
// the decoded data is still all and only what the classic tool decodes.
// When PROGRAM is the classic tool, or standard input is not a regular
// file, the classic tool runs on its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kName = "unfurl-decode";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
  std::exit(2);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void execute(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  fail(argv[0] + ": " + std::strerror(errno));
}

/// The last `count` bytes of standard input (fewer when it is shorter),
/// read without moving its offset.
std::string lastBytes(off_t size, std::size_t count) {
  const off_t start = size > static_cast<off_t>(count) ? size - static_cast<off_t>(count) : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(STDIN_FILENO, bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(std::string("reading the end of the compressed file: ") + (n < 0 ? std::strerror(errno) : "it shrank"));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

/// Whether `tail` (a file's last bytes) ends with a bzip2 end-of-stream
/// marker and its CRC, followed by at most 7 padding bits.
bool endsWithBzip2StreamEnd(const std::string& tail) {
  constexpr std::uint64_t kMarker = 0x177245385090ULL;
  if (tail.size() < 11) return false;  // "BZh9", the marker and the CRC take 14 bytes
  // The last 11 bytes as one 88-bit number: the top 24 bits in `high`,
  // the other 64 in `low`.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    const auto byte = static_cast<unsigned char>(tail[tail.size() - 11 + i]);
    high = (high << 8) | (low >> 56);
    low = (low << 8) | byte;
  }
  for (int padding = 0; padding < 8; ++padding) {
    // The 48 bits that end 32 + padding bits before the end.
    const int shift = 32 + padding;
    const std::uint64_t bits = ((low >> shift) | (high << (64 - shift))) & 0xFFFFFFFFFFFFULL;
    if (bits == kMarker) return true;
  }
  return false;
}

/// Writes `size` bytes of `data` to standard output; false when the reader
/// has gone (EPIPE, with SIGPIPE ignored), which is no fault.
bool writeOut(const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return false;
    if (n < 0) fail(std::string("writing the decoded data: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

/// Copies `from` (a pipe) to standard output, moving the pages where the
/// kernel can; returns the number of bytes. When the reader goes away (tar
/// stops reading at the end of the archive, before the padding after it)
/// the rest is still read and counted, so that the end is checked anyway.
std::uint64_t copyCounting(int from) {
  std::uint64_t total = 0;
  bool useSplice = true;
  bool discard = false;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n;
    if (useSplice && !discard) {
      n = splice(from, nullptr, STDOUT_FILENO, nullptr, 1 << 20, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (n < 0 && errno == EINVAL) {
        useSplice = false;  // standard output takes no splice (a terminal, say)
        continue;
      }
      if (n < 0 && errno == EPIPE) {
        discard = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::string("writing the decoded data: ") + std::strerror(errno));
    } else {
      if (buffer.empty()) buffer.resize(1 << 17);
      n = read(from, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::string("reading the decoded data: ") + std::strerror(errno));
      if (n > 0 && !discard) discard = !writeOut(buffer.data(), static_cast<std::size_t>(n));
    }
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
  }
}

/// Runs the decoder with its output counted; exits as it failed, or
/// returns the number of bytes it wrote.
std::uint64_t decodeCounting(std::vector<std::string> argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail(std::string("making a pipe: ") + std::strerror(errno));
  // Fewer, larger moves: 1 MiB pipes where the system allows (with the
  // default 64 KiB, tar -I igzip through this took a third longer).
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail(argv[0] + ": " + std::strerror(spawned));
  close(out[1]);
  // A reader that goes away is EPIPE here, not the end of this process;
  // the decoder keeps the default.
  signal(SIGPIPE, SIG_IGN);
  const std::uint64_t total = copyCounting(out[0]);
  signal(SIGPIPE, SIG_DFL);
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail(std::string("waiting for ") + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) fail(argv[0] + " was stopped by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) std::exit(WEXITSTATUS(status));
  return total;
}

// Files up to this size are decoded in this process, into memory, while
// what they decode to stays below kSmallDecoded.
constexpr off_t kSmallFile = 256 * 1024;
constexpr std::size_t kSmallDecoded = 4u << 20;

/// Decodes a small file of one gzip member that ends where the file does;
/// false (nothing written) for anything else.
bool decodedSmallGzip(off_t size) {
  const std::string compressed = lastBytes(size, static_cast<std::size_t>(size));
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string decoded(std::min<std::size_t>(kSmallDecoded, compressed.size() * 4 + 4096), '\0');
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == decoded.size()) {
      if (decoded.size() == kSmallDecoded) break;
      decoded.resize(std::min(kSmallDecoded, decoded.size() * 2));
    }
    stream.next_out = reinterpret_cast<Bytef*>(decoded.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(decoded.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  decoded.resize(stream.total_out);
  inflateEnd(&stream);
  if (!whole) return false;
  // A reader that went away (tar stops at the archive's end) is no fault.
  signal(SIGPIPE, SIG_IGN);
  writeOut(decoded.data(), decoded.size());
  signal(SIGPIPE, SIG_DFL);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s gzip|bzip2 PROGRAM [ARGUMENT...] < FILE\n", kName);
    return 2;
  }
  const std::string format = argv[1];
  if (format != "gzip" && format != "bzip2") fail("unknown format \"" + format + "\" (gzip or bzip2)");
  std::vector<std::string> decoder(argv + 2, argv + argc);
  std::vector<std::string> classic = decoder;
  classic[0] = format;

  struct stat input {};
  if (baseName(decoder[0]) == format || fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) {
    execute(classic);
  }
  if (format == "bzip2") {
    if (endsWithBzip2StreamEnd(lastBytes(input.st_size, 11))) execute(decoder);
    execute(classic);
  }

  if (input.st_size <= kSmallFile && decodedSmallGzip(input.st_size)) return 0;
  const std::uint64_t decoded = decodeCounting(decoder);
  const std::string tail = lastBytes(input.st_size, 4);
  // 18 bytes: the smallest gzip member (header, empty data, trailer).
  if (input.st_size >= 18 && tail.size() == 4) {
    const std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(tail[0])) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(tail[1])) << 8 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(tail[2])) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(tail[3])) << 24;
    if (length == static_cast<std::uint32_t>(decoded)) return 0;
  }
  if (lseek(STDIN_FILENO, 0, SEEK_SET) != 0) fail(std::string("rereading the compressed file: ") + std::strerror(errno));
  execute({format, "-t"});
}
