#include "Add.h"

#include <iostream>

int main() {
  // A read that takes nothing leaves its variable as it was, so a number never read counts as 0.
  int a = 0;
  int b = 0;

  // The flush puts the prompt on the screen before the program waits for input.
  std::cout << "Inserisci due numeri da addizionare" << std::endl; // NOLINT(performance-avoid-endl)
  // std::cin is tied to std::cout, and the standard extractor gives the read rules: white space
  // skipped, one sign, decimal digits, 0 and failure on no digit, the nearer limit out of range.
  std::cin >> a >> b;
  const int s = somma(a, b);
  // The escape keeps the e grave a single ISO-8859-1 byte, whatever the source file's encoding.
  // The flush lets std::cout.fail() see a failed write before main returns.
  std::cout << "La loro somma \xE8 " << s << std::endl; // NOLINT(performance-avoid-endl)

  // Malformed or missing input is not an error, but a result that never reached its reader is.
  return std::cout.fail() ? 1 : 0;
}
