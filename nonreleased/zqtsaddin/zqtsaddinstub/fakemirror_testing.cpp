// A program that stands in for the imaging application's own program in tests: it waits, at most two minutes, until
// it is ended.
#include <unistd.h>

int main() {
  alarm(120);
  pause();
  return 0;
}
