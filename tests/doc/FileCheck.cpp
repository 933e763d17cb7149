// Runs the integrity checker over the database files named on the command
// line; ends with 1 when one of them is damaged.
#include <cstdio>

#include "support/DatabaseCheck.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const ::testing::AssertionResult intact = testsupport::DatabaseIsIntact(argv[i]);
    if (!intact) {
      std::printf("%s: %s\n", argv[i], intact.message());
      status = 1;
    }
  }
  return status;
}
