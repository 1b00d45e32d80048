/* The floor of the benchmark: the same dialogue in C stdio, linked statically, so that the table
   shows what any program pays on this machine to start, read two numbers, write a line and exit. */
#include <ctype.h>
#include <stdio.h>

/* Reads one decimal number: white space skipped, one sign, digits, the nearer limit when out of
   range. Returns 0, as the program's reads fail, when no digit stands or the number is out of
   range, so that no second number is read. */
static int read_number(long *v) {
  int c = getchar();
  while (c != EOF && isspace(c)) c = getchar();
  int negative = c == '-';
  if (c == '+' || c == '-') c = getchar();
  if (c == EOF || !isdigit(c)) return 0;
  long n = 0;
  for (; c != EOF && isdigit(c); c = getchar())
    if (n <= 2147483648L) n = n * 10 + (c - '0');
  ungetc(c, stdin);
  if (negative) n = -n;
  *v = n < -2147483648L ? -2147483648L : n > 2147483647L ? 2147483647L : n;
  return *v == n;
}

int main(void) {
  long a = 0, b = 0;
  puts("Inserisci due numeri da addizionare");
  fflush(stdout);
  if (read_number(&a)) read_number(&b);
  /* Both are within int, so the long sum is exact; the cast wraps it as the program does. */
  printf("La loro somma \xE8 %d\n", (int)(unsigned)(a + b));
  return fflush(stdout) == 0 ? 0 : 1;
}
