// A folder of the test's own under /tmp, removed with what is in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/sk-work-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
        EXPECT_FALSE(path.empty());
    }
    ~WorkDir() {
        if (!path.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};
