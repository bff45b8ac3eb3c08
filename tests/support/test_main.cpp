// The test executable's entry: a helper process when the command line names one, else the tests.

#include <gtest/gtest.h>

#include "support/helper_process.h"

int main(int argc, char** argv) {
  if (auto status = qb::test::runHelper(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
