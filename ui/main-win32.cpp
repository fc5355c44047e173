// Entry point of the Windows program varnel.exe.
#include <windows.h>

#include "Varnel.h"
#include "vcl/Forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  TApplication application;
  return VarnelMain();
}
