#pragma once

#include <QString>

#include <functional>

// The exit's last step with the store, the save or the erase: tried until
// it works or the player gives up, since nobody can come back to it later.
// The window only asks the player; what follows each answer is decided here.

enum class FinalStepReply {
    Retry,
    GiveUp,
    // The question went unanswered: the session is ending.
    SessionEnding,
};

// Runs `step`; after each failure `ask` is given the error's text and
// answers. Returns whether the step was done, or, when the session ends
// with the question up, whether `keepAside` kept the step's work for the
// next start (no `keepAside`: nothing can be kept).
bool runFinalStoreStep(const std::function<void()> &step, const std::function<FinalStepReply(const QString &error)> &ask,
                       const std::function<void()> &keepAside);
