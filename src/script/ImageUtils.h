#pragma once

// Image search helpers of the script runner.
class ImageUtils
{
public:
    static void releaseInstance() { }
};
