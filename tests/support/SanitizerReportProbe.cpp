// Reads a heap block after freeing it, so that AddressSanitizer reports it: the test
// that runs this checks that the report names the file and line of the read, as a report
// of a real fault in the sanitized build must.
#include <cstdlib>

int main() {
  int* values = static_cast<int*>(std::malloc(4 * sizeof(int)));
  int* volatile freed = values;  // the compiler cannot see that the block is gone
  std::free(values);
  return freed[1];  // the use after free
}
