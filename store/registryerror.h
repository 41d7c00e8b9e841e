#pragma once

#include <QString>

#include <stdexcept>

// Why the store could not be read or written, in words for the player.
class RegistryError : public std::runtime_error {
public:
    explicit RegistryError(const QString &message)
        : runtime_error(message.toStdString())
    {
    }
};

// Another copy of the game that is alive holds the store: nothing was read
// or written. holder() tells who ("process 1234, stopped where it is").
class StoreBusy : public RegistryError {
public:
    StoreBusy(const QString &message, const QString &holder)
        : RegistryError(message)
        , m_holder(holder)
    {
    }
    const QString &holder() const { return m_holder; }

private:
    QString m_holder;
};
