// The fixture of end-to-end tests whose runs put scratch files in $TMPDIR:
// each test gets a temporary directory of its own as TMPDIR, which must be
// empty again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"

class scratch_in_tmpdir : public ::testing::Test {
protected:
    void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
    void TearDown() override
    {
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{}) << "files left behind";
        unsetenv("TMPDIR");
    }
    temp_dir tmp;
};
