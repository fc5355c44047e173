// Entry point of the window tests: the toolkit's application object for the
// whole test program, headless unless a platform is named, in a HOME of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "TestFiles.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Whatever the toolkit keeps in a user's folders lands in this private HOME, not
  // the user's, where a test can see it (UiTestSupport.h: FilesInHome). Set before
  // the toolkit reads it, removed after.
  const testfiles::TempFolder home;
  ::setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
  int status = 0;
  {
    QApplication toolkit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
