// A folder of the test's own under /tmp, removed with what is in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "files.h"

struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/sk-work-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
        EXPECT_FALSE(path.empty());
    }
    ~WorkDir() {
        if (path.empty()) return;
        RemoveTree(path);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is left";
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};
