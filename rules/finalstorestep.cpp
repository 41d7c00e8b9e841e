/*
 * Runs the store step until it returns without throwing. After each failure the player is asked to
 * retry or give up, unless the session is ending. If the session is ending, the work is kept aside
 * instead.
 */
#include "finalstorestep.h"

#include <exception>

FinalStepOutcome runFinalStoreStep(const std::function<void()> &step,
                                   const std::function<FinalStepReply(const QString &error)> &ask,
                                   const std::function<bool()> &sessionEnding,
                                   const std::function<void()> &keepAside)
{
    for (;;) {
        QString error;
        // Only failures derived from std::exception are caught; any other leaves this function.
        try {
            step();
            return {};
        } catch (const std::exception &failure) {
            error = QString::fromLocal8Bit(failure.what());
        }
        // The session is checked before every question, so ask is never called once it is ending.
        const FinalStepReply reply = sessionEnding() ? FinalStepReply::SessionEnding : ask(error);
        if (reply == FinalStepReply::Retry)
            continue;
        if (reply == FinalStepReply::GiveUp)
            return {FinalStepOutcome::GaveUp, error};
        // Only SessionEnding reaches here.
        try {
            keepAside();
            return {FinalStepOutcome::KeptAside, error};
        } catch (const std::exception &failure) {
            // Both failures are returned, one per line.
            return {FinalStepOutcome::Lost, error + u'\n' + QString::fromLocal8Bit(failure.what())};
        }
    }
}
