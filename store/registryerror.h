#pragma once

#include <stdexcept>
#include <string>

// Why the store could not be read or written, in words for the player.
class RegistryError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// Another copy of the game that is alive holds the store: nothing was read
// or written. holder() tells who ("process 1234, stopped where it is").
class StoreBusy : public RegistryError {
public:
    StoreBusy(const std::string &path, const std::string &holder)
        : RegistryError("The settings file \"" + path + "\" is in use by another copy of the game (" + holder + ").")
        , m_holder(holder)
    {
    }
    const std::string &holder() const { return m_holder; }

private:
    std::string m_holder;
};
