/* Starts a program of another processor under qemu-user inside a root that holds nothing else:
 *     qemu-in-root QEMU ROOT PROGRAM [ARG...]
 * QEMU, a static qemu-user, is opened outside ROOT and run from its descriptor once inside, so the
 * program finds nothing in ROOT but itself. A program rather than a script: the tests hand it
 * standard input that Python refuses. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  int emulator = argc < 4 ? -1 : open(argv[1], O_RDONLY | O_CLOEXEC);
  if (emulator < 0 || chroot(argv[2]) != 0 || chdir("/") != 0)
    return perror("qemu-in-root"), 127;
  argv[2] = argv[1];
  fexecve(emulator, argv + 2, environ);
  return perror("qemu-in-root"), 127;
}
