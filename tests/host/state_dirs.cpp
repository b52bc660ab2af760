// The host tests keep their undo journals and their trash in a folder of their own, never the user's:
// XDG_STATE_HOME and XDG_DATA_HOME point there for the whole process (GLib reads the latter once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

namespace {

class StateDirs : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<velmora::testing::TempDir>();
        setenv("XDG_STATE_HOME", (*dir_ / "state").c_str(), 1);
        setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::unique_ptr<velmora::testing::TempDir> dir_;
};

const auto* const state_dirs = ::testing::AddGlobalTestEnvironment(new StateDirs);

}  // namespace
