#pragma once

// What the Explorer commands work on in a unit test: settings and verbs under a registry key of
// the test's own, a temporary folder, and fake effects that record what the commands showed,
// opened and started, with a clock that moves only when the command pauses.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "explorer/effects.h"
#include "explorer/verbs.h"
#include "platform/registry.h"
#include "settings/random.h"
#include "settings/store.h"
#include "support/menu_verbs.h"
#include "support/registry_values.h"
#include "support/scratch_hive.h"
#include "support/temp_dir.h"

namespace qb::explorer::test {

class World {
 public:
  World() {
    store.State = root_ + "\\State";
    store.Classes = root_ + "\\Classes";
    store.Uninstall = root_ + "\\Uninstall";
  }
  ~World() { (void)settings::deleteTree(root_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Stores the port and the secret of the service the commands are to find.
  void point(int port, std::string_view secret) {
    using platform::RegType;
    qb::test::putValue(store.State, "Port",
                       platform::RegValue{RegType::dword, "", static_cast<std::uint64_t>(port)});
    qb::test::putValue(store.State, "Secret",
                       platform::RegValue{RegType::sz, std::string(secret), 0});
  }

  // Whether the compare verb shows on items of the class.
  bool hasCompareVerb(std::string_view className) const {
    return qb::test::shownVerb(store, className, compareKey).has_value();
  }

  std::optional<settings::Left> left() const {
    auto left = store.LoadLeft();
    EXPECT_TRUE(left) << left.error().message;
    return left.value_or(std::nullopt);
  }

  Effects effects() {
    return Effects{
        .messageBox =
            [this](std::string_view caption, std::string_view text, unsigned style) {
              EXPECT_EQ(caption, cmd::englishTexts.title);
              boxes.push_back(std::string(text) + "|" + std::to_string(style));
              return answer;
            },
        .openURL =
            [this](std::string_view url) {
              opened.emplace_back(url);
              return openResult;
            },
        .exePath = [this] { return exe; },
        .startDetached =
            [this](std::string_view exe, const std::vector<std::string>& args) {
              std::string line(exe);
              for (const auto& arg : args) line += " " + arg;
              started.push_back(line);
              if (onStart) onStart();
              return startResult;
            },
        .removeFolderLater =
            [this](std::string_view folder) {
              removalsLater.emplace_back(folder);
              if (onRemoveLater) onRemoveLater();
              return removeLaterResult;
            },
        .sleep =
            [this](std::chrono::milliseconds pause) {
              pauses.push_back(pause.count());
              clock += pause;
            },
        .now = [this] { return clock; },
    };
  }

  static constexpr std::string_view fakeExe = "/opt/quill bright/QuillbrightHelper";

  const qb::test::ScratchHive& hive() const { return hive_; }

  settings::Store store;
  qb::test::TempDir dir;

  std::vector<std::string> boxes;  // "<text>|<style>"
  std::vector<std::string> opened;
  std::vector<std::string> started;  // "<exe> <args>"
  std::vector<std::string> removalsLater;
  std::vector<long long> pauses;
  std::chrono::steady_clock::time_point clock{};
  Status startResult;
  Status openResult;
  Status removeLaterResult;
  std::function<void()> onStart;
  std::function<void()> onRemoveLater;
  int answer = 1;                          // what every box returns: IDOK
  std::string exe = std::string(fakeExe);  // the running executable's path

 private:
  qb::test::ScratchHive hive_;
  const std::string root_ = "Software\\QuillbrightTest\\" + settings::randomHex(8);
};

}  // namespace qb::explorer::test
