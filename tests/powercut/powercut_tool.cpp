// A helper program for the power-loss file system's tests, so that what
// must happen in another process does:
//   powercut_tool map-and-store <file> <word> <value>
//     maps the first 32 KiB of file shared and stores the 32-bit value at
//     word index <word>.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "map-and-store") == 0) {
    int fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    void* map = ::mmap(nullptr, 32768, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 2;
    auto* words = static_cast<volatile std::uint32_t*>(map);
    words[std::strtoul(argv[3], nullptr, 10)] = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    ::munmap(map, 32768);
    ::close(fd);
    return 0;
  }
  std::fprintf(stderr, "usage: %s map-and-store <file> <word> <value>\n", argv[0]);
  return 2;
}
