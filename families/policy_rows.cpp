/*
 * Backs FloorRows and CrossGrades with constant tables, returned as spans over static storage.
 */
#include "families/policy_rows.h"

namespace isp {
namespace {

constexpr FloorRow kFloors[] = {
    {"1.01", {103}},
    {"1.03", {22, 23, 114, 115}},
    {"1.07", {53, 54, 55, 131, 142, 144}},
    {"1.09", {154}},
    {"1.12", {21, 52}},
    {"1.14", {49}},
    {"2.01", {200}},
    {"2.02", {81, 127}},
    {"2.03", {90, 118, 135, 143}},
    {"2.04", {194, 195, 196, 197, 203, 204, 205, 206}},
    {"2.05", {198, 207}},
    {"2.15", {93, 132, 199}},
    {"3.01", {101}},
    {"5.02", {128, 133}},
    {"5.04", {193, 201, 202}},
    {"6.15", {19, 56, 104}},
};

// Each row allows one direction only, so a pair that goes both ways appears twice. For 44 and 110
// the direction matters: a 44 device taking a 110 file gets a fresh identity, while a 110 device
// taking a 44 file keeps the image.
constexpr CrossGrade kCrossGrades[] = {
    {76, 111, CrossGradeIdentity::Keep, ""},
    {111, 76, CrossGradeIdentity::Keep, ""},
    {120, 119, CrossGradeIdentity::Keep, ""},
    {119, 120, CrossGradeIdentity::Keep, ""},
    {44, 110, CrossGradeIdentity::Fresh, ""},
    {110, 44, CrossGradeIdentity::Keep, ""},
    {14, 15, CrossGradeIdentity::Keep, "Card variant 15 firmware accepted for a variant 14 card"},
    {140, 135, CrossGradeIdentity::Keep, ""},
};

}  // namespace

std::span<const FloorRow> FloorRows() { return kFloors; }
std::span<const CrossGrade> CrossGrades() { return kCrossGrades; }

}  // namespace isp
