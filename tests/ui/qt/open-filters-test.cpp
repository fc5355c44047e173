// Filter strings of the open-file dialog and the patterns handed to Qt's dialog,
// without a window.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "OpenFilters.h"

TEST(OpenFilters, ParseFilterFromTable) {
  using Choices = std::vector<FilterChoice>;
  const struct {
    const char* name;
    std::string filter;
    Choices expected;
  } rows[] = {
      {"the target filter", "All Files (*.*)|*.*|ZIP Files (*.ZIP)|*.ZIP",
       {{"All Files (*.*)", {"*.*"}}, {"ZIP Files (*.ZIP)", {"*.ZIP"}}}},
      {"the patch filter", "All Files (*.*)|*.*|IPS Patches (*.IPS)|*.IPS|ZIP Files (*.ZIP)|*.ZIP",
       {{"All Files (*.*)", {"*.*"}}, {"IPS Patches (*.IPS)", {"*.IPS"}}, {"ZIP Files (*.ZIP)", {"*.ZIP"}}}},
      {"several patterns, spaces around them", "Images|*.smc; *.sfc ;*.fig",
       {{"Images", {"*.smc", "*.sfc", "*.fig"}}}},
      {"empty filter", "", {}},
      // A description without its pattern part is no entry.
      {"dangling description", "All|*|Broken", {{"All", {"*"}}}},
      {"description only", "Nothing", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Choices parsed = ParseFilter(row.filter);
    ASSERT_EQ(parsed.size(), row.expected.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].description, row.expected[i].description);
      EXPECT_EQ(parsed[i].patterns, row.expected[i].patterns);
    }
  }
}

TEST(OpenFilters, DialogPatternFromTable) {
  const struct {
    const char* pattern;
    const char* glob;
  } rows[] = {
      {"*.*", "*"},                         // every file, also "README" without a dot
      {"*", "*"},
      {"*.ZIP", "*.[zZ][iI][pP]"},          // game.zip, GAME.ZIP and Game.Zip alike
      {"*.ips", "*.[iI][pP][sS]"},
      {"hack?.ips", "[hH][aA][cC][kK]?.[iI][pP][sS]"},
      {"*.7z", "*.7[zZ]"},                  // digits stay as they are
      {"my hack.ips", "[mM][yY]?[hH][aA][cC][kK].[iI][pP][sS]"},  // a space would split the pattern
  };
  for (const auto& row : rows) EXPECT_EQ(DialogPattern(row.pattern), row.glob) << row.pattern;
}

TEST(OpenFilters, DialogNameFilterKeepsTheDescriptionInFront) {
  EXPECT_EQ(DialogNameFilter({"ZIP Files (*.ZIP)", {"*.ZIP"}}), "ZIP Files (*.ZIP) (*.[zZ][iI][pP])");
  EXPECT_EQ(DialogNameFilter({"Both", {"*.a", "*.*"}}), "Both (*.[aA] *)");
}

TEST(OpenFilters, FilterIndexFromTable) {
  const struct {
    int index;
    size_t count;
    int expected;
  } rows[] = {
      {1, 2, 1}, {2, 2, 2}, {3, 3, 3},
      {3, 2, 1},   // kept from a longer filter: past the end
      {0, 2, 1},   // positions start at 1
      {-5, 2, 1},
      {1, 0, 0},   // nothing to choose from
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ClampFilterIndex(row.index, row.count), row.expected) << row.index << " of " << row.count;
  }
}

// The dialog's patterns, as Qt's wildcard matching reads them: "*.*" takes every
// file, "*.ZIP" any letter case.
TEST(OpenFilters, PatternsMatchInQtAsTheUserMeansThem) {
  const struct {
    const char* pattern;
    const char* file;
    bool shown;
  } rows[] = {
      {"*.*", "README", true},  // no dot in the name
      {"*.*", "game.smc", true},
      {"*.ZIP", "game.zip", true},
      {"*.ZIP", "GAME.ZIP", true},
      {"*.ZIP", "Game.Zip", true},
      {"*.ZIP", "game.zip.tmp", false},
      {"*.IPS", "hack.ips", true},
      {"*.IPS", "hack.zip", false},
  };
  for (const auto& row : rows) {
    const auto glob = QRegularExpression::fromWildcard(QString::fromStdString(DialogPattern(row.pattern)),
                                                       Qt::CaseSensitive);
    EXPECT_EQ(glob.match(row.file).hasMatch(), row.shown) << row.pattern << " " << row.file;
  }
}
