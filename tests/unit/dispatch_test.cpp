#include <gtest/gtest.h>

#include "dispatch.h"

using namespace zorv;

TEST(Dispatch, Placeholder) { SUCCEED(); }
