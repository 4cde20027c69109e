// The call frame's clean-up list: entries run at the exit by their kind, and
// registering more entries than the frame holds stops the process instead of
// writing past its arrays.
#include "frame/frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

int32_t released = 0;

int32_t release(int32_t *object)
{
    released += *object;
    return 0;
}

TEST(Frame, RunsItsEntriesByKindAtTheExit)
{
    int32_t always = 1, onFailure = 10;
    released = 0;
    {
        mthb::Frame<2> f;
        f.always<release>(&always);
        f.onFailure<release>(&onFailure);
        EXPECT_EQ(0, f.exit());
    }
    EXPECT_EQ(1, released);
    released = 0;
    {
        mthb::Frame<2> f;
        f.always<release>(&always);
        f.onFailure<release>(&onFailure);
        f.set(STATUS_DEGENERATE);
        EXPECT_EQ(STATUS_DEGENERATE, f.exit());
    }
    EXPECT_EQ(11, released);
}

TEST(FrameDeathTest, MoreEntriesThanItHoldsStopTheProcess)
{
    int32_t object = 1;
    EXPECT_DEATH(
        {
            mthb::Frame<1> f;
            f.always<release>(&object);
            f.always<release>(&object);
        },
        "");
}

} // namespace
