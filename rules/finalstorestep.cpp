#include "finalstorestep.h"

#include <exception>

bool runFinalStoreStep(const std::function<void()> &step, const std::function<FinalStepReply(const QString &error)> &ask,
                       const std::function<void()> &keepAside)
{
    for (;;) {
        try {
            step();
            return true;
        } catch (const std::exception &error) {
            switch (ask(QString::fromLocal8Bit(error.what()))) {
            case FinalStepReply::Retry:
                continue;
            case FinalStepReply::GiveUp:
                return false;
            case FinalStepReply::SessionEnding:
                if (!keepAside)
                    return false;
                try {
                    keepAside();
                    return true;
                } catch (const std::exception &) {
                    return false;
                }
            }
            return false;
        }
    }
}
