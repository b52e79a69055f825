#pragma once

// The rows of the built-in emoji lists as the generator writes them.
namespace HKV::EmojiTableData {

struct Entry
{
    const char *unicode; // UTF-8
    const char *shortname;
};

extern const Entry people[];
extern const int peopleCount;
extern const Entry nature[];
extern const int natureCount;
extern const Entry food[];
extern const int foodCount;
extern const Entry activity[];
extern const int activityCount;
extern const Entry travel[];
extern const int travelCount;
extern const Entry objects[];
extern const int objectsCount;
extern const Entry symbols[];
extern const int symbolsCount;
extern const Entry flags[];
extern const int flagsCount;

} // namespace HKV::EmojiTableData
