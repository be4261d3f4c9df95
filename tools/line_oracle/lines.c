/* Input of the line-table oracle: a few procedures whose code gcc spreads
   over lines in different ways (loops, a switch, a split condition, an
   inlined helper, statements over several lines). Only its line table and
   addresses matter; it is compiled, never linked or run. */

static inline int clamp(int v, int lo, int hi) {
  if (v < lo)
    return lo;
  if (v > hi)
    return hi;
  return v;
}

int sum_to(int n) {
  int total = 0;
  for (int i = 0; i < n; ++i)
    total += i;
  return total;
}

int classify(int c) {
  switch (c) {
    case 0:
      return 10;
    case 1:
    case 2:
      return 20;
    case 7:
      return clamp(c * 3,
                   0,
                   15);
    default:
      break;
  }
  return -1;
}

int count_bits(unsigned x) {
  int n = 0;
  while (x != 0) {
    n += x & 1u;
    x >>= 1;
  }
  return n;
}

int scale(const int* values, int count, int factor) {
  int best = 0;
  for (int i = 0; i < count; ++i) {
    int v = clamp(values[i] * factor, -100, 100);
    if (v > best &&
        i % 2 == 0)
      best = v;
  }
  return best;
}

void fill(int* out, int count) {
  int i = 0;
  do {
    out[i] = i * i;
    i++;
  } while (i < count);
}
