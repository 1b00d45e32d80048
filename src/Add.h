#ifndef ADD_H
#define ADD_H

// The sum of x and y, wrapped modulo 2^32 into the range of int.
int somma(int x, int y);

#endif
