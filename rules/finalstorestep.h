#pragma once

#include <QString>

#include <functional>

// The exit's last step with the store, the save or the erase: tried until it
// works or the player gives up, since nobody can come back to it later. The
// window only asks the player; what follows each answer is decided here.

enum class FinalStepReply {
    Retry,
    GiveUp,
    // The question went unanswered: the session is ending.
    SessionEnding,
};

struct FinalStepOutcome {
    enum Kind {
        Done,
        GaveUp,
        // The session ended: kept beside the store for the next start.
        KeptAside,
        // The session ended and not even that could be written.
        Lost,
    };
    Kind kind = Done;
    QString error; // the last failure's, for GaveUp and Lost
};

// Runs step. After a failure ask is given the error, unless sessionEnding
// says nobody is left to answer; then, or when the question ends that way,
// keepAside keeps the step's work for the next start.
FinalStepOutcome runFinalStoreStep(const std::function<void()> &step,
                                   const std::function<FinalStepReply(const QString &error)> &ask,
                                   const std::function<bool()> &sessionEnding,
                                   const std::function<void()> &keepAside);
