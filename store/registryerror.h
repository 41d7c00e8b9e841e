#pragma once

#include <stdexcept>

// Why the store could not be read or written, in words for the player.
class RegistryError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// Another copy wrote the file after this one read it (it took the lock over
// from this one as hung, or wrote while this one had none): nothing was
// written, the lock is let go, and what was to be saved must be worked out
// again from the file as it is now.
class StoreChanged : public RegistryError {
public:
    using RegistryError::RegistryError;
};
