#pragma once

// A text that follows the chosen language, and the object it names: a menu,
// a menu item or a button.
struct Caption {
    const char *target;
    const char *english;
    const char *japanese;
};
