#pragma once
// Questions with remembered answers: a Yes is remembered for the next three identical questions,
// a Yes to All for the next 130, within one Program command.
#include <string>

#include "link/link_context.h"

namespace isp {

// Index of the counter of each question in SessionRecord::answerMemory.
enum class Question : int {
    Retry = 0,            // "Error - try again ?"
    OlderOne = 1,         // older version, one device
    OlderSeveral = 2,     // older version, several devices
    ModuleUpdate = 3,     // ISP module update
    SettingsLoss = 4,     // settings loss
    ContinueSeveral = 5,  // continue, several devices
    ContinueOne = 6,      // continue, one device
};

bool AskRemembered(LinkContext& ctx, const std::string& message, AskKind kind, Question counter);

}  // namespace isp
