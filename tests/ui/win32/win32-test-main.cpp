// Entry point of the Win32 window tests.
#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv) {
  // A crash ends the test program at once instead of waiting on the system's
  // crash dialog, which no one would close.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
