#pragma once

#include <algorithm>

// The middle one of a benchmark's repeated figures (the upper middle of an even count); 0 for none.
template<typename List>
double median(List values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
