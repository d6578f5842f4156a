// The remembered window: its file (what is read back, what is refused, how it is replaced) and
// the rule that puts the window back only onto a monitor that still exists.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/shell/window_state.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::shell {
namespace {

// 1100 x 760 by default, never below 900 x 600.
const WindowConfig& config() {
  return main_window_config();
}

TEST(ShellWindowStateFile, ReadsBackWhatWasSaved) {
  test::TempDir dir;
  const auto file = window_state_file(dir.path());
  for (const WindowState& state : {WindowState{1280, 800, Point{-40, 2000}, true},
                                   WindowState{950, 640, std::nullopt, false}}) {
    ASSERT_TRUE(save_window_state(file, state));
    EXPECT_EQ(load_window_state(file), state);
  }
  EXPECT_EQ(file.filename(), "window-state.json");
}

TEST(ShellWindowStateFile, AnythingButAWholeStateReadsAsNothingSaved) {
  test::TempDir dir;
  const auto file = dir / "window-state.json";
  EXPECT_EQ(load_window_state(file), std::nullopt) << "no file";
  for (const char* text : {
           "",
           "not json",
           "[1100, 760]",
           R"({"height": 760})",
           R"({"width": "1100", "height": 760})",
           R"({"width": 1100.5, "height": 760})",
           R"({"width": 0, "height": 760})",
           R"({"width": -1100, "height": 760})",
           R"({"width": 1100, "height": 9000000})",
           R"({"width": 1100, "height": 760, "x": 10})",
           R"({"width": 1100, "height": 760, "y": 10})",
           R"({"width": 1100, "height": 760, "x": 10, "y": 4000000000})",
           R"({"width": 1100, "height": 760, "x": null, "y": null})",
           R"({"width": 1100, "height": 760, "maximized": "yes"})",
       }) {
    test::write_file(file, text);
    EXPECT_EQ(load_window_state(file), std::nullopt) << text;
  }
  // A folder in the file's place is unreadable, not an error that stops the start.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_window_state(file), std::nullopt);
  // Keys it does not know are left alone; a missing "maximized" is false.
  EXPECT_EQ(parse_window_state(R"({"width": 1000, "height": 700, "monitor": "DP-1"})"),
            (WindowState{1000, 700, std::nullopt, false}));
}

TEST(ShellWindowStateFile, AFailedSaveLeavesTheLastGoodFile) {
  test::TempDir dir;
  const auto file = window_state_file(dir.path());
  const WindowState good{1200, 800, Point{10, 20}, false};
  ASSERT_TRUE(save_window_state(file, good));
  test::FaultEnv env;
  env.fail(test::FaultEnv::Op::fsync, "/window-state.json.tmp", EIO);
  auto saved = save_window_state(file, WindowState{900, 600, std::nullopt, true}, env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(env.failures(test::FaultEnv::Op::fsync), 1);
  EXPECT_EQ(load_window_state(file), good);
}

// ---- placement ----

Monitor monitor(Rect geometry, bool primary = false, int panel = 0) {
  // A panel along the top edge, as desktops have them.
  return Monitor{geometry,
                 Rect{geometry.x, geometry.y + panel, geometry.width, geometry.height - panel},
                 primary};
}

TEST(ShellWindowPlacement, FirstStartOpensAsConfiguredWhereverTheSystemPutsIt) {
  const std::vector<Monitor> one = {monitor({0, 0, 1920, 1080}, true)};
  EXPECT_EQ(place_window(std::nullopt, one, config()), (Placement{1100, 760, std::nullopt, false}));
  EXPECT_EQ(place_window(std::nullopt, {}, config()), (Placement{1100, 760, std::nullopt, false}));
}

TEST(ShellWindowPlacement, PutsTheWindowBackOntoAMonitorThatStillExists) {
  // A laptop screen on the left (primary, with a panel) and a larger screen to its right.
  const std::vector<Monitor> both = {monitor({0, 0, 1366, 768}, true, 32),
                                     monitor({1366, -200, 2560, 1440})};
  const std::vector<Monitor> laptop = {both[0]};
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    WindowState saved;
    Placement expected;
  };
  const Case cases[] = {
      {"on the second screen, both still there",
       both,
       {1500, 1000, Point{2000, 100}, false},
       {1500, 1000, Point{2000, 100}, false}},
      {"maximised on the second screen: maximised there again, with its normal size",
       both,
       {1500, 1000, Point{2000, 100}, true},
       {1500, 1000, Point{2000, 100}, true}},
      {"the second screen unplugged: centred on the laptop, fitted to its work area",
       laptop,
       {1500, 1000, Point{2000, 100}, false},
       {1366, 736, Point{0, 32}, false}},
      {"unplugged while maximised: maximised on the laptop",
       laptop,
       {1000, 650, Point{2000, 100}, true},
       {1000, 650, Point{183, 75}, true}},
      {"its centre on the laptop although it hangs over the edge: moved in",
       both,
       {1000, 700, Point{800, 0}, false},
       {1000, 700, Point{366, 32}, false}},
      {"half off the top of the second screen: moved down onto it",
       both,
       {1200, 800, Point{1500, -300}, false},
       {1200, 800, Point{1500, -200}, false}},
      {"far off every screen (a resolution that shrank)",
       laptop,
       {1100, 760, Point{5000, 4000}, false},
       {1100, 736, Point{133, 32}, false}},
      {"smaller than the minimum (an edited file): grown to it",
       both,
       {400, 300, Point{100, 100}, false},
       {900, 600, Point{100, 100}, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_window(c.saved, c.monitors, config()), c.expected) << c.what;
  }
}

TEST(ShellWindowPlacement, WithoutAPrimaryOrAPositionOrAnyMonitor) {
  const std::vector<Monitor> none_primary = {monitor({0, 0, 1280, 720}),
                                             monitor({1280, 0, 1920, 1080})};
  // No monitor marked primary: the first one stands in for it.
  EXPECT_EQ(place_window(WindowState{1100, 760, Point{-3000, 0}, false}, none_primary, config()),
            (Placement{1100, 720, Point{90, 0}, false}));
  // No position saved (the platform gives none): the size is fitted, the system places it.
  EXPECT_EQ(place_window(WindowState{3000, 2000, std::nullopt, true}, none_primary, config()),
            (Placement{1280, 720, std::nullopt, true}));
  // A screen smaller than the minimum: the minimum wins, the corner stays on the screen.
  const std::vector<Monitor> tiny = {monitor({0, 0, 800, 500}, true)};
  EXPECT_EQ(place_window(WindowState{1100, 760, Point{9000, 0}, false}, tiny, config()),
            (Placement{900, 600, Point{0, 0}, false}));
  EXPECT_EQ(place_window(WindowState{1100, 760, Point{0, 0}, false}, tiny, config()),
            (Placement{900, 600, Point{0, 0}, false}));
  // The display listed no monitor: nothing to check a position against, so none is used.
  EXPECT_EQ(place_window(WindowState{1200, 800, Point{50, 60}, false}, {}, config()),
            (Placement{1200, 800, std::nullopt, false}));
}

}  // namespace
}  // namespace vantri::shell
