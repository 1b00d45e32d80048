// Compiled with the program's flags and never linked or run: which checked copies the compiler
// emits here shows the level of buffer checks that the program's code gets. A copy into a buffer
// whose size is known when compiling is checked (strcpy becomes __strcpy_chk) from level 1; one
// into a buffer whose size is known only when running (memcpy becomes __memcpy_chk) from level 3
// alone. A stack that holds an array gets a canary from the strong stack protector on.

#include <cstddef>
#include <cstdlib>
#include <cstring>

const char *fortify_sized_when_compiling(const char *text) {
  static char out[8];
  return std::strcpy(out, text);
}

void *fortify_sized_when_running(std::size_t size, const void *bytes, std::size_t count) {
  void *out = std::malloc(size);
  if (out != nullptr) {
    std::memcpy(out, bytes, count);
  }
  return out;
}

void stack_protector_fill(char *buffer);

void stack_protector_guarded() {
  char buffer[16];
  stack_protector_fill(buffer);
}
