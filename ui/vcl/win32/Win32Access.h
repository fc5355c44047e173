// The Win32 side of the window layer, for Win32-side code and its tests only:
// what the layer's native handles hold, the window under a control, and the
// conversion of the layer's texts, colours, fonts and pictures to Win32's.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>

#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Dialogs.h"
#include "vcl/Graphics.h"

enum class NativeKind { Form, GroupBox, Edit, CheckList, SpeedButton, Panel, Label };

// One control's window-system side. Labels have no window of their own: like
// the platform's graphic controls, they are painted by their parent, in the
// order they were made, inside `bounds`.
struct TNativeControl {
  NativeKind kind;
  TControl* control = nullptr;  // set once the control is made
  HWND hwnd = nullptr;          // null for a label
  HWND parentHwnd = nullptr;    // the window a label is painted on
  RECT bounds{};                // a label's place in its parent's client area

  HFONT font = nullptr;  // shared from the font cache, never deleted here
  TColor textColor = clWindowText;
  TColor color = clBtnFace;
  bool opaque = true;    // labels: paints its ground first
  UINT textFormat = DT_LEFT | DT_TOP;

  // Labels and panels: a repaint was asked for since the control was last
  // painted on screen, so a caption that changes again meanwhile asks for
  // nothing more.
  bool repaintAsked = false;

  // Panels.
  int bevel = 0;  // the TPanelBevel value

  // Speed buttons.
  TBitmap glyph;
  bool flat = false;
  bool hot = false;
  bool pressed = false;

  // Forms: the client size they keep across frame changes, the focusable
  // controls in tab order, the control that had the focus when the window was
  // last deactivated, and whether the window is yet to be drawn once.
  int clientWidth = 0;
  int clientHeight = 0;
  std::vector<HWND> tabOrder;
  HWND lastFocus = nullptr;
  bool awaitingFirstDraw = false;

  // Containers: the labels they paint.
  std::vector<TNativeControl*> labels;
};

struct TNativeMessageBox {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT style;  // MB_OK, with MB_ICONERROR for an error box
};

struct TNativeOpenDialog {
  OPENFILENAMEW& dialog;
};

// The window of DialogOwner(), the owner of boxes and dialogs; null when none shows.
HWND DialogOwnerWindow();

inline TNativeControl& NativeOf(const TControl& control) { return control.Native(); }
inline HWND HwndOf(const TControl& control) { return control.Native().hwnd; }

// The native side of a window made by the layer, null for any other window.
TNativeControl* NativeOfWindow(HWND hwnd);

// A control's window: a child of the parent's window in the layer's own window
// class for `kind`, or of a system class (EDIT, LISTBOX) for edits and lists.
std::unique_ptr<TNativeControl> NativeWindow(NativeKind kind, TControl* parent);
// A label: painted by the parent's window.
std::unique_ptr<TNativeControl> NativeLabel(TControl* parent);

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string WindowText(HWND hwnd);

// The layer's sizes are pixels of a 96-dpi screen; on a denser screen the
// program (which says it is aware of the resolution) scales them itself:
// places, fonts and pictures alike.
int Scale(int pixels);
int Unscale(int pixels);
// Scales for `dpi` instead of the screen's resolution; only before the first
// window or font is made (the window tests of a dense screen).
void ScaleForDpi(int dpi);

COLORREF ToColorRef(TColor color);
// The font itself where it is installed, else the font mapper's closest match
// at the same pixel size. Handles are cached for the life of the program.
HFONT FontHandle(const TFont& font);
// A 32-bit icon with its alpha channel; the caller destroys it.
HICON IconFromBitmap(const TBitmap& bitmap);
// Draws the picture's drawn pixels (alpha above 0) at x,y, at the layer's
// scale: Scale(Width) by Scale(Height) screen pixels.
void DrawBitmap(HDC dc, int x, int y, const TBitmap& bitmap);

// Places a control, in screen pixels of its parent's client area.
void PlaceNative(TNativeControl& native, const RECT& place);

// What a label or a panel is asked to repaint, or a form to know of: invalidates
// the control's area without painting it yet.
void InvalidateNative(TNativeControl& native);

// A caption changed: asks for the control to be repainted, once until it is.
// A run changes captions for every record, and each request costs a call to
// the window system (under Wine, to its server).
void AskRepaint(TNativeControl& native);

// Handles the keys that move between controls and press buttons (Tab,
// Shift+Tab, Alt+letter); true when the message was used up.
bool HandleDialogKey(const MSG& message);
// Takes one message off the queue and handles it as the message loops do.
// False when it was WM_QUIT.
bool PumpOneMessage();
// Handles pending paints and the window system's own messages, not the user's input.
void PumpPaints();
