#include "app/shell.h"

namespace meshtrace {

ShellState& shell() {
    // Never destroyed: the console tees (app/status.h) may post to it while statics are
    // destroyed. What needs freeing at exit (the scene, the texture) the window frees
    // itself while its context is current.
    static ShellState* const state = new ShellState;
    return *state;
}

void resetShellState() { shell() = ShellState{}; }

}  // namespace meshtrace
