// Entry point of the program varnel: makes sure there is a display to open the
// windows on, then starts the application.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "Varnel.h"
#include "vcl/Forms.h"

namespace {

bool DisplayAvailable() {
#if defined(__linux__) || defined(__FreeBSD__)
  // A platform named explicitly (offscreen, vnc...) needs no display server.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "varnel: no display to open the window on (DISPLAY is not set).\n"
                 "Start it from a desktop session, or under a virtual display: xvfb-run -a %s\n",
                 argc > 0 ? argv[0] : "varnel");
    return 1;
  }
  QApplication toolkit(argc, argv);
  TApplication application;
  return VarnelMain();
}
