#include <cstdio>

int main() {
  std::printf("Vestralink Quarn %s\n", QUARN_VERSION);
  return 0;
}
