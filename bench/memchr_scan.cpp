// The floor a carver is measured against: read the file and find every FF byte with memchr.
//   korvex-memchr-scan FILE   -> prints the number of FF bytes
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex-memchr-scan FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Read in blocks that stay in the cache, as a carver that streams its input would.
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<unsigned char> block(kBlock);
  long long hits = 0;
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, block.data(), kBlock, offset);
    if (n < 0) {
      std::perror("read");
      return 1;
    }
    if (n == 0) break;
    const unsigned char* p = block.data();
    const unsigned char* end = p + n;
    while (p < end) {
      const void* hit = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
      if (hit == nullptr) break;
      ++hits;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
    offset += n;
  }
  std::printf("%lld\n", hits);
  return 0;
}
