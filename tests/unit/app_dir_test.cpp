#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app_dir.hpp"

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDirTest, FollowsTheBaseDirectoryRules) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(app_dir::resolve().value(), "/srv/data/com.dorvane.quillorbant");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/ada");
        EXPECT_EQ(app_dir::resolve().value(), "/home/ada/.local/share/com.dorvane.quillorbant");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "");
        // Falls back to the password database, which knows root's home on every test machine.
        EXPECT_TRUE(app_dir::resolve().has_value());
    }
}

} // namespace
