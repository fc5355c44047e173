// The three windows under a real window manager (script/with-window-manager:
// Xvfb and openbox): the hints their frames are made from, what the manager
// then allows, how a minimised window comes back and where the first showing
// puts the whole frame. Everything is read back from the X server with xprop and
// xwininfo, as another program on the desktop would see it.
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "QtAccess.h"
#include "UiTestSupport.h"

namespace {

std::string Output(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
  return output;
}

std::string WindowId(TForm& form) { return std::to_string(WidgetOf(form)->winId()); }

std::string Property(TForm& form, const char* name) {
  return Output("xprop -id " + WindowId(form) + " " + name + " 2>&1");
}

// The numbers after "=" in an xprop line, e.g. the five of _MOTIF_WM_HINTS.
std::vector<unsigned long> Numbers(const std::string& line) {
  std::vector<unsigned long> numbers;
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return numbers;
  std::stringstream in(line.substr(equals + 1));
  std::string item;
  while (std::getline(in, item, ',')) numbers.push_back(std::stoul(item, nullptr, 0));
  return numbers;
}

// Lets the window manager and the program exchange what they have to say.
void Settle(int rounds = 30) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    Output("sleep 0.01");
  }
}

bool Viewable(TForm& form) {
  return Output("xwininfo -id " + WindowId(form)).find("Map State: IsViewable") != std::string::npos;
}

constexpr unsigned long kFuncMinimize = 1 << 3, kFuncMaximize = 1 << 4, kFuncClose = 1 << 5;
constexpr unsigned long kDecorMinimize = 1 << 5, kDecorMaximize = 1 << 6;

class WindowFrames : public WindowsTest {};

}  // namespace

// Main window: caption bar with the close button only; progress and About
// windows: no caption-bar buttons; none may be resized, maximised or minimised.
TEST_F(WindowFrames, FramesCarryTheButtonsOfTheirTables) {
  const struct {
    TForm* form;
    bool closeButton;
    const char* type;
  } rows[] = {
      {Form1, true, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {PatchDialog, false, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {AboutDlg, false, "_NET_WM_WINDOW_TYPE_DIALOG"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form->Name());
    row.form->Show();
    row.form->Update();
    Settle();
    const std::vector<unsigned long> hints = Numbers(Property(*row.form, "_MOTIF_WM_HINTS"));
    ASSERT_EQ(hints.size(), 5u);
    const unsigned long functions = hints[1], decorations = hints[2];
    EXPECT_EQ(functions & (kFuncMinimize | kFuncMaximize), 0u);
    EXPECT_EQ((functions & kFuncClose) != 0, row.closeButton);
    EXPECT_EQ(decorations & (kDecorMinimize | kDecorMaximize), 0u);
    EXPECT_NE(Property(*row.form, "_NET_WM_WINDOW_TYPE").find(std::string("= ") + row.type), std::string::npos);
    // What the manager makes of it: a fixed size, so no resizing or maximising.
    const std::string allowed = Property(*row.form, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << allowed;
    EXPECT_EQ(allowed.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << allowed;
    row.form->Hide();
    Settle();
  }
}

// However a window got minimised (openbox draws the button whatever the hints
// say), the progress and About windows come straight back, and every showing of
// the progress window is on screen and in front.
TEST_F(WindowFrames, MinimisedWindowsComeBackAtOnce) {
  for (TForm* form : {static_cast<TForm*>(PatchDialog), static_cast<TForm*>(AboutDlg)}) {
    SCOPED_TRACE(form->Name());
    form->Show();
    form->Update();
    Settle();
    WidgetOf(*form)->windowHandle()->setWindowState(Qt::WindowMinimized);
    Settle(60);
    EXPECT_TRUE(Viewable(*form));
    EXPECT_FALSE(WidgetOf(*form)->isMinimized());
    form->Hide();
    Settle();
  }
  // Minimised while hidden (by an earlier program version, say): the next run
  // shows it all the same.
  WidgetOf(*PatchDialog)->setWindowState(Qt::WindowMinimized);
  Form1->BeginRun();
  Settle();
  EXPECT_TRUE(Viewable(*PatchDialog));
  // In front: the last of the manager's windows from bottom to top.
  const std::vector<unsigned long> stacking = Numbers(Output("xprop -root _NET_CLIENT_LIST_STACKING | tr '#' '='"));
  ASSERT_FALSE(stacking.empty());
  EXPECT_EQ(stacking.back(), WidgetOf(*PatchDialog)->winId());
  Form1->EndRun();
}

// The first showing centres the whole frame, caption bar included, on the
// screen, as the platform centres its windows.
TEST_F(WindowFrames, FirstShowingCentresTheWholeFrame) {
  for (TForm* form : {static_cast<TForm*>(Form1), static_cast<TForm*>(AboutDlg)}) {
    SCOPED_TRACE(form->Name());
    form->Show();
    Settle();
    const std::string info = Output("xwininfo -id " + WindowId(*form));
    std::smatch m;
    auto value = [&](const char* label) {
      const std::regex pattern(std::string(label) + ":\\s+(-?\\d+)");
      return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -100000;
    };
    // left, right, top, bottom: what the manager put around the client area.
    const std::vector<unsigned long> extents = Numbers(Property(*form, "_NET_FRAME_EXTENTS"));
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_GT(extents[2], 10u) << "a caption bar";
    const int left = value("Absolute upper-left X") - static_cast<int>(extents[0]);
    const int top = value("Absolute upper-left Y") - static_cast<int>(extents[2]);
    const int width = value("Width") + static_cast<int>(extents[0] + extents[1]);
    const int height = value("Height") + static_cast<int>(extents[2] + extents[3]);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(left + width / 2.0, screen.x() + screen.width() / 2.0, 1.0) << info;
    EXPECT_NEAR(top + height / 2.0, screen.y() + screen.height() / 2.0, 1.0) << info;
    form->Hide();
    Settle();
  }
}

namespace {

// The whole frame of a window as the X server has it: left, top, width, height.
QRect Frame(TForm& form) {
  const std::string info = Output("xwininfo -id " + WindowId(form));
  std::smatch m;
  auto value = [&](const char* label) {
    const std::regex pattern(std::string(label) + ":\\s+(-?\\d+)");
    return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -100000;
  };
  const std::vector<unsigned long> extents = Numbers(Property(form, "_NET_FRAME_EXTENTS"));
  if (extents.size() != 4) return {};
  return QRect(value("Absolute upper-left X") - static_cast<int>(extents[0]),
               value("Absolute upper-left Y") - static_cast<int>(extents[2]),
               value("Width") + static_cast<int>(extents[0] + extents[1]),
               value("Height") + static_cast<int>(extents[2] + extents[3]));
}

}  // namespace

// The progress window takes exactly the main window's place, frame on frame,
// wherever the user put the main window.
TEST_F(WindowFrames, ProgressWindowTakesTheMainWindowsPlace) {
  Form1->Show();
  Settle();
  for (const QPoint place : {QPoint(100, 80), QPoint(517, 301)}) {
    SCOPED_TRACE(std::to_string(place.x()) + "," + std::to_string(place.y()));
    WidgetOf(*Form1)->move(place);
    Settle();
    const QRect main = Frame(*Form1);
    Form1->BeginRun();
    Settle();
    EXPECT_EQ(Frame(*PatchDialog), main);
    Form1->EndRun();
    Settle();
    EXPECT_EQ(Frame(*Form1), main);
  }
}
