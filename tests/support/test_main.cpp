// The test executable's entry: a helper process when the command line names one, else the tests.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/helper_process.h"

int main(int argc, char** argv) {
  if (auto status = qb::test::runHelper(argc, argv)) return *status;
  // Unbuffered, so a test that ends the process abruptly still leaves what it printed (the
  // Windows C runtime buffers a pipe fully, and CTest reads the tests through pipes).
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
